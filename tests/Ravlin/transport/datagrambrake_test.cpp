#include "tests/Ravlin/transport/lateopener.h"

#include <cstdlib>

using namespace test;

namespace {

// Notes the numbers that the flooding peer puts in front of its datagrams.
struct CNumberSink : ITransportSink {
    void OnReceive(CDataPackage& aData, ITransport*) override {
        const std::string bytes = aData.FlattenPackage();
        REQUIRE(bytes.size() >= 4);
        numbers.push_back(static_cast<unsigned char>(bytes[0]) << 24 |
                          static_cast<unsigned char>(bytes[1]) << 16 |
                          static_cast<unsigned char>(bytes[2]) << 8 | static_cast<unsigned char>(bytes[3]));
    }
    void OnSend(ITransport*) override {}
    void OnDisconnect(int, ITransport*) override {}

    std::vector<unsigned long> numbers;
};

// How many datagrams from that peer the log says were dropped, the last time it did.
unsigned long LoggedDrops(ITransport* aConnection) {
    CNetAddress peer;
    REQUIRE(aConnection->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &peer) == RV_OK);
    const std::string log = ReadLog();
    const std::string count = "after dropping ";
    const std::string end = " port=" + std::to_string(peer.GetPort()) + "]";
    for (size_t at = log.rfind(count); at != std::string::npos; at = at ? log.rfind(count, at - 1) : at) {
        const size_t lineEnd = log.find('\n', at);
        if (Contains(std::string_view(log).substr(at, lineEnd - at), end))
            return std::strtoul(log.c_str() + at + count.size(), nullptr, 10);
        if (at == 0)
            break;
    }
    return 0;
}

} // namespace

TEST_CASE("a peer cannot fill memory with datagrams while the user has yet to open, and the drops are told") {
    constexpr unsigned long kSent = 4000;
    CLateListener fixture(CONN_TYPE_UDP);
    CHostProcess peer("udp_peer.py flood " + std::to_string(fixture.port) + " " + std::to_string(kSent) +
                      " 50000");
    CHECK(peer.Wait() == 0);
    REQUIRE(fixture.user.transport);
    // What the network thread has read by now reaches the user thread.
    PumpFor(1s);
    const size_t grown = PrivateBytes() - fixture.before;
    MESSAGE("private bytes grew by ", grown >> 10, " KiB before the open");
    CHECK(grown < CLateListener::kAllowedGrowth);

    CNumberSink sink;
    REQUIRE(fixture.user.transport->OpenWithSink(&sink) == RV_OK);
    REQUIRE(!sink.numbers.empty());
    CHECK(sink.numbers.front() == 0);
    CHECK(std::is_sorted(sink.numbers.begin(), sink.numbers.end()));
    CHECK(std::adjacent_find(sink.numbers.begin(), sink.numbers.end()) == sink.numbers.end());

    // Receiving again, the connection tells how many it dropped meanwhile.
    ITransport* connection = fixture.user.transport.Get();
    REQUIRE(PumpUntil([&] { return LoggedDrops(connection) > 0; }));
    MESSAGE(LoggedDrops(connection), " dropped, ", sink.numbers.size(), " delivered");
    CHECK(LoggedDrops(connection) + sink.numbers.size() <= kSent);
}

TEST_CASE("the brake reaches the datagrams below TP over UDP, and the connection goes on") {
    StartRavlin();
    const int port = NextPort();
    CPeer server("tp_peer.py server udp " + std::to_string(port), port);
    CEndpoint client(CONN_TYPE_UDP_TP);
    REQUIRE(client.Connect(Loopback(port), {}, "hello") == RV_OK);
    CConnection& connection = client.AwaitConnection();
    CHECK(connection.AwaitReceived(5) == "hello");

    for (int pause : {1, 0})
        CHECK(connection.transport->SetOption(TP_OPT_TRANSPORT_RECEIVE_PAUSE, &pause) == RV_OK);
    CHECK(connection.Send("again", UDP_SEND_RELIABLE) == RV_OK);
    CHECK(connection.AwaitReceived(10) == "helloagain");
    CHECK(connection.disconnects == 0);
}

TEST_CASE("a TP message larger than the brake's mark drops nothing while the user thread keeps up") {
    StartRavlin();
    const int port = NextPort();
    CEndpoint server(CONN_TYPE_UDP_TP);
    CEndpoint client(CONN_TYPE_UDP_TP);
    REQUIRE(server.Listen(port) == RV_OK);
    REQUIRE(client.Connect(Loopback(port)) == RV_OK);
    CConnection& sender = client.AwaitConnection();
    CConnection& receiver = server.AwaitConnection();

    // The large message is handed up whole; the small ones are on their way right behind it.
    const std::string large = RandomBytes(2 << 20);
    std::string all = large;
    REQUIRE(sender.Send(large, UDP_SEND_RELIABLE) == RV_OK);
    for (int i = 0; i < 64; ++i) {
        const std::string small = RandomBytes(1000, i + 2);
        all += small;
        // The network thread may not have taken the large one in yet: what is refused goes after OnSend.
        for (;;) {
            const int sends = sender.sends;
            const int rv = sender.Send(small, UDP_SEND_RELIABLE);
            if (rv != RV_ERROR_PARTIAL_DATA) {
                REQUIRE(rv == RV_OK);
                break;
            }
            REQUIRE(PumpUntil([&] { return sender.sends > sends; }));
        }
    }
    CHECK(receiver.AwaitReceived(all.size()) == all);
    CHECK(LoggedDrops(receiver.transport.Get()) == 0);
}
