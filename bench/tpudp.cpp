#include "bench/measure.h"
#include "tests/Ravlin/tp/tpendpoint.h"

#include <cstdio>
#include <optional>

namespace bench {
namespace {

constexpr int kServerPort = 8484;
// The relay takes the client's datagrams on the first, and answers on the second how many it took.
constexpr int kRelayPort = 8486;
constexpr int kRelayControlPort = 8487;
constexpr char kTable[] = "reliablebench";
constexpr int kTransfers = 3;
constexpr size_t kTransferSize = 2400 * 1000;
constexpr size_t kMessageSizes[] = {1, 1000, 1456, 1457, 10000, 65536, 300000, 1 << 20};
// Loss costs time, but not this much.
constexpr auto kTransferLimit = 300s;

// Where each message begins, and where the last one ends.
std::vector<size_t> CutIntoMessages() {
    std::vector<size_t> starts{0};
    for (size_t i = 0; starts.back() < kTransferSize; ++i)
        starts.push_back(starts.back() + kMessageSizes[i % std::size(kMessageSizes)]);
    return starts;
}

// How many reliable PDUs carry those messages.
uint32_t CountPdus() {
    const std::vector<size_t> starts = CutIntoMessages();
    uint32_t pdus = 0;
    for (size_t i = 0; i + 1 < starts.size(); ++i)
        pdus += static_cast<uint32_t>(std::max<size_t>(1, (starts[i + 1] - starts[i] + 1455) / 1456));
    return pdus;
}

// What each side sends: 0 is ours, 1 the other. The independent peer fills its messages the same way.
std::string ExchangeBytes(int aSide) {
    std::string bytes(CutIntoMessages().back(), '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + (i >> 8) + 101 * aSide) % 251);
    return bytes;
}

// One side's reliable messages, handed over as the window lets them.
class CReliableSender {
public:
    explicit CReliableSender(int aSide) : bytes(ExchangeBytes(aSide)) {}

    void Start(test::CConnection& aConnection) {
        aConnection.onSend = [this](test::CConnection& aSender) { SendWhatFits(aSender); };
        aConnection.Run([&] { SendWhatFits(aConnection); });
    }

    const std::string bytes;

private:
    void SendWhatFits(test::CConnection& aSender) {
        for (; m_next + 1 < m_starts.size(); ++m_next) {
            const size_t start = m_starts[m_next];
            const std::string_view message =
                std::string_view(bytes).substr(start, m_starts[m_next + 1] - start);
            if (aSender.Send(message, UDP_SEND_RELIABLE) == RV_ERROR_PARTIAL_DATA)
                return;
        }
    }

    const std::vector<size_t> m_starts = CutIntoMessages();
    size_t m_next = 0;
};

struct Transfer {
    double seconds;
    // Until what we sent had arrived, and until what the other end sent had.
    double sentSeconds;
    double receivedSeconds;
    // Bytes on the wire for each byte delivered, of what our end sent and of what it received.
    double ours;
    double theirs;
};

// Counts the datagrams to and from the server as they arrive, and loses that share of them after counting.
class CWireCounter {
public:
    explicit CWireCounter(int aDropPercent) {
        const std::string port = std::to_string(kServerPort);
        std::string rules = "udp dport " + port + " counter; udp sport " + port + " counter;";
        if (aDropPercent > 0) {
            const std::string drop = " numgen random mod 100 < " + std::to_string(aDropPercent) + " drop;";
            rules += " udp dport " + port + drop + " udp sport " + port + drop;
        }
        test::RunOnHost(std::string("nft 'add table ip ") + kTable +
                        " { chain input { type filter hook input priority 0; " + rules + " }; }'");
    }

    ~CWireCounter() { test::RunOnHost(std::string("nft delete table ip ") + kTable); }

    // The UDP payload bytes from the client and from the server.
    std::pair<double, double> Read() const {
        constexpr size_t kHeaders = 28;
        const std::string listing = test::RunOnHost(std::string("nft list table ip ") + kTable);
        std::vector<double> counts;
        for (size_t at = listing.find("counter packets"); at != std::string::npos;
             at = listing.find("counter packets", at + 1)) {
            size_t packets = 0, bytes = 0;
            REQUIRE(std::sscanf(listing.c_str() + at, "counter packets %zu bytes %zu", &packets, &bytes) ==
                    2);
            counts.push_back(static_cast<double>(bytes - packets * kHeaders));
        }
        REQUIRE(counts.size() == 2);
        return {counts[0], counts[1]};
    }
};

// Who is at the other end, and how it sends.
struct Pairing {
    const char* name;
    enum Peer { OURS, INDEPENDENT_SERVER, INDEPENDENT_CLIENT } peer;
    // The independent peer keeps no window: each message leaves whole as soon as it is given.
    bool whole;
    // It keeps the delay before it names a gap at its start, whatever the round trip.
    bool late = false;
};

// Both ends send the same amount at once, on loopback that loses that share of the datagrams. The server
// listens on kServerPort.
Transfer Exchange(const Pairing& aPairing, int aDropPercent) {
    CReliableSender ours(0);
    const std::string theirs = ExchangeBytes(1);
    const std::string peerCommand = std::string("tp_peer.py exchange ") +
                                    (aPairing.peer == Pairing::INDEPENDENT_SERVER ? "server " : "client ") +
                                    std::to_string(kServerPort) + (aPairing.whole ? " --whole" : "") +
                                    (aPairing.late ? " --late" : "");
    std::optional<test::CPeer> peerServer;
    std::optional<test::CHostProcess> peerClient;
    std::optional<CReliableSender> ourServer;
    test::CEndpoint server(CONN_TYPE_UDP_TP);
    // On a thread of its own, as in another program.
    test::CEndpoint client(CONN_TYPE_UDP_TP, test::OtherNetworkThread());
    test::CHostProcess* peer = nullptr;
    if (aPairing.peer == Pairing::INDEPENDENT_SERVER)
        peer = &peerServer.emplace(peerCommand, kServerPort);
    else
        REQUIRE(server.Listen(kServerPort) == RV_OK);
    const CWireCounter wire(aDropPercent);
    if (aPairing.peer == Pairing::INDEPENDENT_CLIENT)
        peer = &peerClient.emplace(peerCommand);
    else
        REQUIRE(client.Connect(test::Loopback(kServerPort)) == RV_OK);
    test::CConnection& mine =
        aPairing.peer == Pairing::INDEPENDENT_CLIENT ? server.AwaitConnection() : client.AwaitConnection();
    test::CConnection* const other = peer ? nullptr : &server.AwaitConnection();

    const CStopwatch watch;
    double sentSeconds = 0, receivedSeconds = 0;
    ours.Start(mine);
    if (other)
        ourServer.emplace(1).Start(*other);
    REQUIRE(test::PumpUntil(
        [&] {
            if (peer && peer->HasEnded())
                FAIL("the independent peer ended: ", peer->Output());
            const bool otherDone =
                other ? other->receivedSize >= ours.bytes.size() : test::Contains(peer->Output(), "received");
            if (otherDone && sentSeconds == 0)
                sentSeconds = watch.GetSeconds();
            if (mine.receivedSize >= theirs.size() && receivedSeconds == 0)
                receivedSeconds = watch.GetSeconds();
            return sentSeconds > 0 && receivedSeconds > 0;
        },
        kTransferLimit));
    const double seconds = std::max(sentSeconds, receivedSeconds);
    REQUIRE((mine.Received() == theirs));
    if (other)
        REQUIRE((other->Received() == ours.bytes));

    const auto [clientBytes, serverBytes] = wire.Read();
    const bool mineIsClient = aPairing.peer != Pairing::INDEPENDENT_CLIENT;
    const Transfer transfer = {seconds, sentSeconds, receivedSeconds,
                               (mineIsClient ? clientBytes : serverBytes) / ours.bytes.size(),
                               (mineIsClient ? serverBytes : clientBytes) / theirs.size()};
    if (peer) {
        mine.Close(RV_OK);
        REQUIRE(peer->Wait() == 0);
        REQUIRE(test::Contains(peer->Output(), "disconnected 0"));
    }
    return transfer;
}

void ReportExchange(const Pairing& aPairing, const char* aPath, int aDropPercent, double aSecondsTarget) {
    std::vector<Transfer> transfers;
    std::vector<double> seconds, sent, received;
    for (int i = 0; i < kTransfers; ++i) {
        const Transfer& transfer = transfers.emplace_back(Exchange(aPairing, aDropPercent));
        seconds.push_back(transfer.seconds);
        sent.push_back(transfer.ours);
        received.push_back(transfer.theirs);
    }
    const double wireTarget = aDropPercent > 0 ? 1.5 : 1.2;
    const std::string work = std::string("reliable UDP TP ") + aPairing.name + ", " + aPath + ", ";
    Report((work + "ours").c_str(), "B/B", "delivered", {Median(sent), 1},
           {Target::RATIO, Target::AT_MOST, wireTarget});
    Report((work + "theirs").c_str(), "B/B", "delivered", {Median(received), 1},
           {Target::RATIO, Target::AT_MOST, wireTarget});
    if (aSecondsTarget > 0)
        Report((work + "both ways").c_str(), "s", "none", {Median(seconds), 0},
               {Target::EXCESS, Target::AT_MOST, aSecondsTarget});
    else
        Remark((work + "both ways").c_str(), "s", Median(seconds));
    std::printf("  each, sent in, received in, wire sent/received:");
    for (const Transfer& transfer : transfers)
        std::printf("  %.2f s, %.2f s, %.2f/%.2f B/B", transfer.sentSeconds, transfer.receivedSeconds,
                    transfer.ours, transfer.theirs);
    std::printf("\n");
    std::fflush(stdout);
}

// Who sends, through the relay, to whom. The client sends, and the server only receives.
struct Sending {
    const char* name;
    enum Ends { OURS, TO_INDEPENDENT, FROM_INDEPENDENT } ends;
};

constexpr Sending kSendings[] = {
    {"ours to ours", Sending::OURS},
    {"to an independent server", Sending::TO_INDEPENDENT},
    {"from an independent client", Sending::FROM_INDEPENDENT},
};

// What goes wrong on the way, always in the sender's direction alone. An outage begins with the first sending
// of the PDU that is that many from the end. The other direction carries few datagrams, perhaps one
// acknowledgement in 750 ms: a burst of them would be an outage.
struct Trouble {
    const char* name;
    int outageSeconds;
    uint32_t missing;
    int burst;
    // The most resends that the sender may make each second of the outage.
    double resendsTarget;
};

constexpr Trouble kTroubles[] = {
    {"through 15 s of outage from the last 5 PDUs", 15, 5, 0, 20},
    {"through 20 s of outage with 72 PDUs missing", 20, 72, 0, 40},
    {"through bursts of 50 lost", 0, 0, 50, 0},
};

struct Troubled {
    double seconds;
    // From the end of the outage to the end of the transfer.
    double afterSeconds;
    double resendsPerSecond;
    // Bytes that the sender put on the wire for each byte delivered.
    double wire;
};

// Sends kTransferSize in the messages of CutIntoMessages one way, through the relay.
Troubled SendThrough(const Sending& aSending, const Trouble& aTrouble, int aSeed) {
    std::string relayCommand = "udp_relay.py " + std::to_string(kRelayPort) + " " +
                               std::to_string(kServerPort) + " --control " +
                               std::to_string(kRelayControlPort) + " --seed " + std::to_string(aSeed);
    if (aTrouble.outageSeconds > 0)
        relayCommand += " --outage " + std::to_string(aTrouble.outageSeconds) + " --outage-from " +
                        std::to_string(CountPdus() - aTrouble.missing);
    if (aTrouble.burst > 0)
        relayCommand += " --burst " + std::to_string(aTrouble.burst) + " --burst-side client";
    test::CPeer relay(relayCommand, kRelayPort);

    const bool oursSends = aSending.ends != Sending::FROM_INDEPENDENT;
    const std::string bytes = ExchangeBytes(oursSends ? 0 : 1);
    std::optional<test::CPeer> peerServer;
    std::optional<test::CHostProcess> peerClient;
    test::CEndpoint server(CONN_TYPE_UDP_TP);
    test::CEndpoint client(CONN_TYPE_UDP_TP, test::OtherNetworkThread());
    test::CHostProcess* peer = nullptr;
    if (aSending.ends == Sending::TO_INDEPENDENT)
        peer = &peerServer.emplace(
            "tp_peer.py exchange server " + std::to_string(kServerPort) + " --receive-only", kServerPort);
    else
        REQUIRE(server.Listen(kServerPort) == RV_OK);
    if (aSending.ends == Sending::FROM_INDEPENDENT)
        peer = &peerClient.emplace("tp_peer.py exchange client " + std::to_string(kRelayPort));
    else
        REQUIRE(client.Connect(test::Loopback(kRelayPort)) == RV_OK);
    test::CConnection& mine = oursSends ? client.AwaitConnection() : server.AwaitConnection();
    test::CConnection* const receiver = aSending.ends == Sending::OURS ? &server.AwaitConnection() : nullptr;

    const CStopwatch watch;
    std::optional<CReliableSender> sender;
    if (oursSends)
        sender.emplace(0).Start(mine);
    double back = 0, seconds = 0;
    REQUIRE(test::PumpUntil(
        [&] {
            if (peer && peer->HasEnded())
                FAIL("the independent peer ended: ", peer->Output());
            if (back == 0 && test::Contains(relay.Output(), "path back"))
                back = watch.GetSeconds();
            const bool done = receiver    ? receiver->receivedSize >= bytes.size()
                              : oursSends ? test::Contains(peer->Output(), "received")
                                          : mine.receivedSize >= bytes.size();
            if (done)
                seconds = watch.GetSeconds();
            return done;
        },
        kTransferLimit));
    if (receiver)
        REQUIRE((receiver->Received() == bytes));
    else if (!oursSends)
        REQUIRE((mine.Received() == bytes));

    Troubled troubled{seconds, 0, 0, 0};
    if (aTrouble.outageSeconds > 0) {
        REQUIRE(back > 0);
        troubled.afterSeconds = seconds - back;
        const std::string& output = relay.Output();
        troubled.resendsPerSecond =
            std::stod(output.substr(output.find("path back") + 10)) / aTrouble.outageSeconds;
    }
    size_t fromClient = 0, fromServer = 0;
    REQUIRE(std::sscanf(
                test::RunOnHost("udp_peer.py ask " + std::to_string(kRelayControlPort) + " count").c_str(),
                "client=%zu server=%zu", &fromClient, &fromServer) == 2);
    troubled.wire = static_cast<double>(fromClient) / bytes.size();
    if (peer) {
        mine.Close(RV_OK);
        REQUIRE(peer->Wait() == 0);
        REQUIRE(test::Contains(peer->Output(), "disconnected 0"));
    }
    return troubled;
}

void ReportTrouble(const Sending& aSending, const Trouble& aTrouble) {
    // An outage takes long enough to tell; bursts fall where the dice put them.
    const int runs = aTrouble.outageSeconds > 0 ? 1 : kTransfers;
    std::vector<double> seconds, after, resends, wire;
    std::string each;
    for (int run = 0; run < runs; ++run) {
        const Troubled troubled = SendThrough(aSending, aTrouble, run + 1);
        seconds.push_back(troubled.seconds);
        after.push_back(troubled.afterSeconds);
        resends.push_back(troubled.resendsPerSecond);
        wire.push_back(troubled.wire);
        char line[128];
        std::snprintf(line, sizeof line, "  %.2f s, %.2f B/B", troubled.seconds, troubled.wire);
        each += line;
    }
    const std::string work = std::string("reliable UDP TP ") + aSending.name + ", " + aTrouble.name + ", ";
    if (aTrouble.outageSeconds > 0) {
        Remark((work + "wire").c_str(), "B/B", Median(wire));
        Report((work + "resends").c_str(), "/s", "none", {Median(resends), 0},
               {Target::EXCESS, Target::AT_MOST, aTrouble.resendsTarget});
        Report((work + "after").c_str(), "s", "none", {Median(after), 0},
               {Target::EXCESS, Target::AT_MOST, 3});
        Remark((work + "in all").c_str(), "s", Median(seconds));
    } else {
        Report((work + "wire").c_str(), "B/B", "delivered", {Median(wire), 1},
               {Target::RATIO, Target::AT_MOST, 1.3});
        Report((work + "in all").c_str(), "s", "none", {Median(seconds), 0},
               {Target::EXCESS, Target::AT_MOST, 5});
        std::printf("  each, in all and wire:%s\n", each.c_str());
        std::fflush(stdout);
    }
}

} // namespace

TEST_CASE("reliable") {
    test::StartRavlin();
    constexpr Pairing kPairings[] = {
        {"ours to ours", Pairing::OURS, false},
        {"to an independent server", Pairing::INDEPENDENT_SERVER, false},
        {"to an independent client", Pairing::INDEPENDENT_CLIENT, false},
        {"to an independent server without window", Pairing::INDEPENDENT_SERVER, true},
        {"to an independent client without window", Pairing::INDEPENDENT_CLIENT, true},
        {"to an independent server that names gaps late", Pairing::INDEPENDENT_SERVER, false, true},
    };
    SUBCASE("on loopback and through random loss") {
        for (const Pairing& pairing : kPairings) {
            ReportExchange(pairing, "on loopback", 0, 0);
            ReportExchange(pairing, "with 5 % lost", 5, pairing.peer == Pairing::OURS ? 1.2 : 3);
        }
    }
    SUBCASE("through outages and bursts") {
        for (const Trouble& trouble : kTroubles) {
            for (const Sending& sending : kSendings)
                ReportTrouble(sending, trouble);
        }
    }
}

} // namespace bench
