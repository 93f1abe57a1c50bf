#include "tests/Ravlin/tp/tpendpoint.h"
#include "tests/support/endpoint.h"
#include "tests/support/host.h"

using namespace test;

namespace {

// Sizes in turn, until there are that many bytes.
std::vector<size_t> Repeat(const std::vector<size_t>& aSizes, size_t aTotal) {
    std::vector<size_t> sizes;
    for (size_t total = 0; total < aTotal; total += sizes.back())
        sizes.push_back(aSizes[sizes.size() % aSizes.size()]);
    return sizes;
}

// A client and a server of TP over UDP, with the relay between them.
class CRelayedPair {
public:
    CRelayedPair(int aPort, const std::string& aRelayOptions)
        : m_relay(
              "udp_relay.py " + std::to_string(aPort) + " " + std::to_string(aPort + 1) + " " + aRelayOptions,
              aPort) {
        m_server.onConnection = [this](CConnection& aConnection) {
            aConnection.onReceive = [this](CConnection& aReceiver) {
                m_receivedStarts.push_back(aReceiver.receivedSize);
            };
        };
        m_client.onConnection = [this](CConnection& aConnection) {
            TickEverySecond(aConnection);
            aConnection.onSend = [this](CConnection& aSender) { SendWhatFits(aSender); };
        };
        REQUIRE(m_server.Listen(aPort + 1) == RV_OK);
        REQUIRE(m_client.Connect(Loopback(aPort)) == RV_OK);
    }

    CConnection& Client() { return m_client.AwaitConnection(); }
    CConnection& Server() { return m_server.AwaitConnection(); }

    // Sends reliable messages of these sizes, and checks that exactly they arrive.
    void Transfer(const std::vector<size_t>& aSizes) {
        CConnection& sender = Client();
        CConnection& receiver = Server();
        sender.Run([&] {
            for (size_t size : aSizes)
                m_starts.push_back(m_starts.back() + size);
            m_bytes = RandomBytes(m_starts.back());
            SendWhatFits(sender);
        });
        CHECK(PumpUntil([&] { return receiver.receivedSize >= m_bytes.size(); }, 240s));
        CHECK((receiver.Received() == m_bytes));
        CHECK((m_receivedStarts == std::vector(m_starts.begin(), m_starts.end() - 1)));
    }

    std::atomic<int> refusals{0};

private:
    void SendWhatFits(CConnection& aSender) {
        for (; m_next + 1 < m_starts.size(); ++m_next) {
            const size_t start = m_starts[m_next];
            const std::string_view message =
                std::string_view(m_bytes).substr(start, m_starts[m_next + 1] - start);
            if (aSender.Send(message, UDP_SEND_RELIABLE) == RV_ERROR_PARTIAL_DATA) {
                ++refusals;
                return;
            }
        }
    }

    std::string m_bytes;
    // Where each message begins, and where the last one ends.
    std::vector<size_t> m_starts{0};
    size_t m_next = 0;
    std::vector<size_t> m_receivedStarts;
    CPeer m_relay;
    CEndpoint m_server{CONN_TYPE_UDP_TP};
    // On a thread of its own, as in another program.
    CEndpoint m_client{CONN_TYPE_UDP_TP, OtherNetworkThread()};
};

} // namespace

TEST_CASE("reliable messages arrive once and in order through loss, duplicates and reordering") {
    CRelayedPair pair(22000, "--drop 5 --duplicate 5 --reorder 10 --seed 7");
    pair.Transfer(Repeat({1, 200000, 1456, 1457, 2, 2912, 30000, 255, 9000, 100}, 2 << 20));
    CHECK(pair.refusals > 0);
    CHECK(pair.Client().sends == pair.refusals);
}

TEST_CASE("a message longer than the receiver holds out of order still arrives") {
    CRelayedPair pair(22010, "--drop 1");
    pair.Transfer({4 << 20});
}

TEST_CASE("a probe after the transfer finds the loss rate") {
    CRelayedPair pair(22020, "--drop 10");

    // In bursts that the server's socket can hold, or a slow machine would add its own loss to the relay's.
    // A reliable byte ends each burst, and tells when the server has read it.
    const std::string datagram(1000, 'x');
    for (size_t burst = 1; burst <= 20; ++burst) {
        for (int i = 0; i < 50; ++i)
            pair.Client().Send(datagram);
        REQUIRE(pair.Client().Send("x", UDP_SEND_RELIABLE) == RV_OK);
        REQUIRE(PumpUntil([&] { return pair.Server().receivedSize % datagram.size() == burst; }));
    }

    // The interval rate returns to 0 only after a probe that followed the last data has been answered.
    DWORD rate = 0;
    CHECK(PumpUntil([&] {
        rate = GetOption(pair.Client(), TP_OPT_LOSS_RATE);
        return GetOption(pair.Client(), TP_OPT_LOSS_RATE_INTERVAL) == 0 && rate >= 7 && rate <= 13;
    }));
    MESSAGE("loss rate: ", rate);
}

TEST_CASE("the client finds the round trip") {
    CRelayedPair pair(22030, "--delay 100");

    // A sample that a busy machine has spoilt is replaced by a later one.
    DWORD rtt = 0;
    CHECK(PumpUntil([&] {
        rtt = GetOption(pair.Client(), TP_OPT_RTT);
        return rtt >= 180 && rtt <= 225;
    }));
    MESSAGE("round trip: ", rtt);
}

TEST_CASE("the round trip and the loss rates follow the path while reliable data flows both ways") {
    const std::string control = "udp_peer.py ask 22042 ";
    CPeer relay("udp_relay.py 22040 22041 --control 22042", 22040);
    CEndpoint server(CONN_TYPE_UDP_TP);
    CEndpoint client(CONN_TYPE_UDP_TP, OtherNetworkThread());
    // Each message is answered by the next, so that reliable data goes both ways all the time.
    const std::string message(100000, 'm');
    const auto answer = [&](CConnection& aConnection) {
        aConnection.onReceive = [&](CConnection& aReceiver) { aReceiver.Send(message, UDP_SEND_RELIABLE); };
    };
    server.onConnection = answer;
    client.onConnection = [&](CConnection& aConnection) {
        TickEverySecond(aConnection);
        answer(aConnection);
    };
    REQUIRE(server.Listen(22041) == RV_OK);
    REQUIRE(client.Connect(Loopback(22040)) == RV_OK);
    CConnection* const ends[] = {&client.AwaitConnection(), &server.AwaitConnection()};
    CHECK(ends[0]->Send(message, UDP_SEND_RELIABLE) == RV_OK);
    REQUIRE(PumpUntil([&] { return ends[1]->receives > 2; }));

    RunOnHost(control + "delay=150");
    const DWORD raised = GetTickCount();
    for (CConnection* end : ends) {
        DWORD rtt = 0;
        CHECK(PumpUntil([&] {
            rtt = GetOption(*end, TP_OPT_RTT);
            return rtt >= 290 && rtt <= 340;
        }));
        MESSAGE("round trip: ", rtt, " ms, ", GetTickCount() - raised, " ms after the change");
    }

    RunOnHost(control + "drop=20");
    DWORD rate = 0;
    CHECK(PumpUntil([&] {
        rate = GetOption(*ends[0], TP_OPT_LOSS_RATE_INTERVAL);
        return rate >= 10 && rate <= 30;
    }));
    MESSAGE("loss rate: ", rate);
}
