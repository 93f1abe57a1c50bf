#include "tests/Ravlin/transport/roads.h"

using namespace test;

TEST_CASE("a graceful close gives up on a peer that stops reading, but not on one that reads slowly") {
    const std::string bytes = RandomBytes(16 << 20);
    const int stalledPort = NextPort();
    const int slowPort = NextPort();
    const int silentPort = NextPort();
    CPeer stalled(TcpPeer("listen", stalledPort, "await:never"), stalledPort);
    CPeer silent(TcpPeer("listen", silentPort, "await:never"), silentPort);
    CPeer slow(TcpPeer("listen", slowPort, "sip:hurry:start read:0:rest"), slowPort);

    // The silent peer has room for all it is sent, and only fails to close in its turn.
    for (const int port : {stalledPort, slowPort, silentPort}) {
        CEndpoint endpoint;
        REQUIRE(endpoint.Connect(Loopback(port)) == RV_OK);
        CHECK(endpoint.AwaitConnection().Send(port == silentPort ? "bye" : bytes) == RV_OK);
    }
    const auto isConnectedTo = [](int aPort) {
        return Contains(RunOnHost("ss -tanpH dport = :" + std::to_string(aPort)), "users:");
    };
    CHECK(isConnectedTo(stalledPort));

    CHECK(PumpUntil([&] {
        PumpFor(500ms);
        return !isConnectedTo(stalledPort) && !isConnectedTo(silentPort);
    }));
    PumpFor(2s);
    CHECK(TotalLoad() == 1);

    WriteFile("hurry", "");
    CHECK(slow.Wait() == 0);
    CHECK(bool(ReadFile("start") + ReadFile("rest") == bytes));
    CHECK(PumpUntil([] { return TotalLoad() == 0; }));
}
