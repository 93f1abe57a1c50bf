#include "tests/Ravlin/tp/tpendpoint.h"
#include "tests/Ravlin/tp/wire.h"
#include "tests/support/endpoint.h"
#include "tests/support/rawsocket.h"

#include <list>

using namespace test;

namespace {

std::string Times(int aCount, const std::string& aBytes) {
    std::string all;
    while (aCount-- > 0)
        all += aBytes;
    return all;
}

// One TP end, and a plain transport that plays the handshake and then says nothing more.
struct SilentPair {
    SilentPair(DWORD aType, bool aOursListens, int aPort)
        : isUdp(aType == CONN_TYPE_UDP_TP), ours(aType), plain(isUdp ? CONN_TYPE_UDP : CONN_TYPE_TCP) {
        REQUIRE((aOursListens ? ours : plain).Listen(aPort, LB_LEAST_LOAD) == RV_OK);
        REQUIRE((aOursListens ? plain : ours).Connect(Loopback(aPort)) == RV_OK);
        CConnection& peer = plain.AwaitConnection();
        lastWord = GetTickCount();
        peer.Send(aOursListens ? ConnReq() : ConnResp());
        ours.AwaitConnection().onDisconnect = [this](CConnection&) { silence = GetTickCount() - lastWord; };
    }

    const bool isUdp;
    CEndpoint ours;
    CEndpoint plain;
    DWORD lastWord = 0;
    DWORD silence = 0;
};

} // namespace

TEST_CASE("a UDP client gives up after 51 requests") {
    CEndpoint server(CONN_TYPE_UDP);
    REQUIRE(server.Listen(23000) == RV_OK);
    CEndpoint client(CONN_TYPE_UDP_TP);
    const DWORD start = GetTickCount();
    REQUIRE(client.Connect(Loopback(23000), {}, "abc") == RV_OK);
    CHECK(client.AwaitResult() == RV_ERROR_NETWORK_CONNECT_ERROR);
    const DWORD elapsed = GetTickCount() - start;
    MESSAGE("gave up after ", elapsed, " ms");
    CHECK(elapsed >= 5000);

    const std::string expected = Times(51, ConnReq("abc"));
    CHECK(server.AwaitConnection().AwaitReceived(expected.size()) == expected);
    CHECK(server.AwaitConnection().receives == 51);
}

// All the waits run side by side.
TEST_CASE("a minute of silence ends a connection, and an idle one is never silent") {
    int port = 23010;
    std::list<CEndpoint> idle;
    for (DWORD type : {CONN_TYPE_TCP_TP, CONN_TYPE_UDP_TP}) {
        REQUIRE(idle.emplace_back(type).Listen(++port) == RV_OK);
        REQUIRE(idle.emplace_back(type).Connect(Loopback(port)) == RV_OK);
        idle.back().AwaitConnection();
    }

    CEndpoint neverAsked(CONN_TYPE_TCP_TP);
    REQUIRE(neverAsked.Listen(++port) == RV_OK);
    CRawConnection mute = CRawConnection::To(port);

    // A graceful disconnect waits for a peer that does not read, but not for a minute.
    CRawListener stalledListener(++port);
    CEndpoint leaving(CONN_TYPE_TCP_TP, StartRavlin().GetDefaultNetworkThread());
    REQUIRE(leaving.Connect(Loopback(port)) == RV_OK);
    CRawConnection stalled = stalledListener.Accept();
    stalled.Send(ConnResp());
    const std::string unread(16 << 20, 'x');
    CHECK(leaving.AwaitConnection().Send(unread) == RV_OK);
    leaving.AwaitConnection().Close(RV_OK);

    std::list<SilentPair> silent;
    for (DWORD type : {CONN_TYPE_TCP_TP, CONN_TYPE_UDP_TP}) {
        for (bool oursListens : {true, false})
            silent.emplace_back(type, oursListens, ++port);
    }
    // The first was accepted while the listening thread was the busier one, so its timer has moved with it.
    CHECK(GetOption(silent.front().ours.AwaitConnection(), TP_OPT_BIND_THREAD) !=
          StartRavlin().GetDefaultNetworkThread()->GetId());

    for (SilentPair& pair : silent) {
        CAPTURE(pair.isUdp);
        REQUIRE(PumpUntil([&] { return pair.silence != 0; }, 120s));
        MESSAGE("dropped after ", pair.silence, " ms");
        CHECK(pair.silence >= 60000);
        // At the sixth or the seventh tick, not the eighth.
        CHECK(pair.silence < 80000);
        CHECK(pair.ours.AwaitConnection().reason == RV_ERROR_NETWORK_CONNECT_ERROR);

        const std::string lastWords = pair.isUdp ? Times(5, Disconn(RV_ERROR_TIMEOUT)) : Times(5, Hex("03"));
        CHECK(PumpUntil([&] { return Contains(pair.plain.AwaitConnection().Received(), lastWords); }));
    }

    CHECK(mute.ReadToClose() == "");
    CHECK(neverAsked.Results().empty());
    CHECK(stalled.ReadToClose().size() < unread.size());

    // By now the idle ones have had their seventh tick too.
    PumpFor(
        std::chrono::milliseconds(72000 - std::min<DWORD>(72000, GetTickCount() - silent.front().lastWord)));
    for (CEndpoint& endpoint : idle)
        CHECK(endpoint.AwaitConnection().disconnects == 0);
}
