#include "tests/Ravlin/transport/roads.h"
#include "tests/support/rawsocket.h"

using namespace test;

namespace {

CNetAddress Named(const std::string& aHost, int aPort) {
    CNetAddress address(nullptr, static_cast<WORD>(aPort));
    address.SetHostName(aHost);
    return address;
}

} // namespace

TEST_CASE("a connect that fails gives one indication, with the reason") {
    StartRavlin();
    const int open = NextPort();
    const int silent = NextPort();
    CRawListener listener(open);
    CFirewallRule drop("tcp dport " + std::to_string(silent) + " drop");
    const CNetAddress portInUse = Loopback(open);

    const struct {
        std::string name;
        CNetAddress peer;
        const CNetAddress* local;
        int result;
    } cases[] = {
        {"refused", Loopback(NextPort()), nullptr, RV_ERROR_NETWORK_SOCKET_ERROR},
        {"no answer", Loopback(silent), nullptr, RV_ERROR_NETWORK_CONNECT_TIMEOUT},
        {"unknown name", Named("unknown.test", open), nullptr, RV_ERROR_NETWORK_DNS_FAILURE},
        {"what an unknown name leaves", CNetAddress("unknown.test", open), nullptr,
         RV_ERROR_NETWORK_CONNECT_ERROR},
        {"local port in use", Loopback(open), &portInUse, RV_ERROR_NETWORK_CONNECT_ERROR},
    };
    for (const Road& road : Roads()) {
        // One connector for all: it may start again after each indication.
        CEndpoint endpoint(CONN_TYPE_TCP, road.caller, road.strategy);
        std::vector<int> expected;
        for (const auto& attempt : cases) {
            INFO(road.name, ": ", attempt.name);
            const auto limit = CTimeValueWrapper::FromMsec(attempt.peer.GetPort() == silent ? 200 : 50000);
            REQUIRE(endpoint.Connect(attempt.peer, limit, {}, attempt.local) == RV_OK);
            CHECK(endpoint.AwaitResult(expected.size()) == attempt.result);
            expected.push_back(attempt.result);
        }
        PumpFor(300ms);
        CHECK(endpoint.Results() == expected);
    }
    CHECK_FALSE(listener.HasCaller());
}

TEST_CASE("a peer given by name is resolved by the connector") {
    AddHostName("server.test");
    for (const Road& road : Roads()) {
        INFO(road.name);
        const int port = NextPort();
        CRawListener listener(port);
        CEndpoint endpoint(CONN_TYPE_TCP, road.caller, road.strategy);
        REQUIRE(endpoint.Connect(Named("server.test", port)) == RV_OK);
        CConnection& connection = endpoint.AwaitConnection();
        CHECK(connection.thread == road.calledBackOn);
        CHECK(connection.Send("hi") == RV_OK);
        CHECK(listener.Accept().Read(2) == "hi");
    }
}

TEST_CASE("no indication follows a cancel or a release, wherever the attempt stands") {
    const int open = NextPort();
    const int silent = NextPort();
    CRawListener listener(open);
    CFirewallRule drop("tcp dport " + std::to_string(silent) + " drop");
    CTimeValueWrapper limit = CTimeValueWrapper::FromMsec(50);

    CEndpoint sink;
    for (const Road& road : {Roads()[0], Roads()[1]}) {
        for (const CNetAddress& peer :
             {Loopback(open), Loopback(silent), Named("unknown.test", open), CNetAddress()}) {
            for (const bool cancels : {true, false}) {
                const int rv = RunOn(road.caller, [&] {
                    CSmartPointerT<IConnector> connector;
                    CTPMgr::Instance()->Connect(CONN_TYPE_TCP, connector.Receive());
                    const int started = connector->AsyncConnect(&sink, peer, &limit);
                    return cancels ? started | connector->CancelConnect() : started;
                });
                CHECK(rv == RV_OK);
            }
        }
    }
    PumpFor(300ms);
    CHECK(sink.Results().empty());
    CHECK(PumpUntil([] { return TotalLoad() == 0; }));
}

TEST_CASE("a connection that was made before the cancel came is closed") {
    const int port = NextPort();
    CRawListener listener(port);
    CEndpoint endpoint;
    REQUIRE(endpoint.Connect(Loopback(port)) == RV_OK);
    REQUIRE(WaitUntil([] { return TotalLoad() == 1; }));

    CHECK(endpoint.connector->CancelConnect() == RV_OK);
    CHECK(listener.Accept().ReadToClose().empty());
    CHECK(endpoint.Results().empty());
    CHECK(endpoint.Connect(Loopback(port)) == RV_ERROR_INVALID_STATE);
}

TEST_CASE("an acceptor listens once at a time, and frees its port when stopped or released") {
    for (const Road& road : Roads()) {
        INFO(road.name);
        const int port = NextPort();
        CEndpoint first(CONN_TYPE_TCP, road.caller, road.strategy);
        CEndpoint second(CONN_TYPE_TCP, road.caller, road.strategy);
        REQUIRE(first.Listen(port) == RV_OK);
        CHECK(first.Listen(NextPort()) == RV_ERROR_ALREADY_INITIALIZED);
        CHECK(second.Listen(port) == RV_ERROR_NETWORK_SOCKET_ERROR);

        CHECK(RunOn(road.caller, [&] { return first.acceptor->StopListen(RV_OK); }) == RV_OK);
        CHECK(second.Listen(port) == RV_OK);
        RunOn(road.caller, [&] { second.acceptor.Reset(); });
        CHECK(first.Listen(port) == RV_OK);

        CRawConnection peer = CRawConnection::To(port);
        CHECK(first.AwaitConnection().thread == road.calledBackOn);
    }
}

TEST_CASE("a connection that the sink does not keep is closed") {
    for (const Road& road : Roads()) {
        INFO(road.name);
        const int port = NextPort();
        CEndpoint acceptor(CONN_TYPE_TCP, road.caller, road.strategy);
        acceptor.keepsConnections = false;
        REQUIRE(acceptor.Listen(port, LB_LEAST_LOAD) == RV_OK);
        CHECK(CRawConnection::To(port).ReadToClose().empty());

        const int peerPort = NextPort();
        CRawListener listener(peerPort);
        CEndpoint connector(CONN_TYPE_TCP, road.caller, road.strategy);
        connector.keepsConnections = false;
        REQUIRE(connector.Connect(Loopback(peerPort)) == RV_OK);
        CHECK(listener.Accept().ReadToClose().empty());
        CHECK(PumpUntil([] { return TotalLoad() == 0; }));
    }
}
