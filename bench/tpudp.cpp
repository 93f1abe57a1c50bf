#include "bench/measure.h"
#include "tests/Ravlin/tp/tpendpoint.h"

#include <cstdio>

namespace bench {
namespace {

constexpr int kServerPort = 8484;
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

// One side's reliable messages, handed over as the window lets them.
class CReliableSender {
public:
    explicit CReliableSender(uint32_t aSeed) : bytes(test::RandomBytes(CutIntoMessages().back(), aSeed)) {}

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
    // Bytes on the wire for each byte delivered.
    double client;
    double server;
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

// Both ends send the same amount at once, on loopback that loses that share of the datagrams.
Transfer Exchange(int aDropPercent) {
    CReliableSender fromClient(1), fromServer(2);
    test::CEndpoint server(CONN_TYPE_UDP_TP);
    // On a thread of its own, as in another program.
    test::CEndpoint client(CONN_TYPE_UDP_TP, test::OtherNetworkThread());
    REQUIRE(server.Listen(kServerPort) == RV_OK);
    const CWireCounter wire(aDropPercent);
    REQUIRE(client.Connect(test::Loopback(kServerPort)) == RV_OK);
    test::CConnection& ours = client.AwaitConnection();
    test::CConnection& theirs = server.AwaitConnection();

    const CStopwatch watch;
    fromClient.Start(ours);
    fromServer.Start(theirs);
    REQUIRE(test::PumpUntil(
        [&] {
            return theirs.receivedSize >= fromClient.bytes.size() &&
                   ours.receivedSize >= fromServer.bytes.size();
        },
        kTransferLimit));
    const double seconds = watch.GetSeconds();
    REQUIRE((theirs.Received() == fromClient.bytes));
    REQUIRE((ours.Received() == fromServer.bytes));

    const auto [clientBytes, serverBytes] = wire.Read();
    return {seconds, clientBytes / fromClient.bytes.size(), serverBytes / fromServer.bytes.size()};
}

void ReportExchange(const char* aPath, int aDropPercent, double aTarget) {
    std::vector<double> seconds, client, server;
    for (int i = 0; i < kTransfers; ++i) {
        const Transfer transfer = Exchange(aDropPercent);
        seconds.push_back(transfer.seconds);
        client.push_back(transfer.client);
        server.push_back(transfer.server);
    }
    const std::string work = std::string("reliable UDP TP ") + aPath + ", ";
    Report((work + "client").c_str(), "B/B", "delivered", {Median(client), 1},
           {Target::RATIO, Target::AT_MOST, aTarget});
    Report((work + "server").c_str(), "B/B", "delivered", {Median(server), 1},
           {Target::RATIO, Target::AT_MOST, aTarget});
    Remark((work + "both ways").c_str(), "s", Median(seconds));
}

} // namespace

TEST_CASE("reliable") {
    test::StartRavlin();
    ReportExchange("on loopback", 0, 1.2);
    ReportExchange("with 5 % lost", 5, 1.5);
}

} // namespace bench
