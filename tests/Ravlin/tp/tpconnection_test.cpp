#include "tests/Ravlin/tp/tpendpoint.h"
#include "tests/Ravlin/tp/wire.h"
#include "tests/support/endpoint.h"
#include "tests/support/host.h"
#include "tests/support/rawsocket.h"

#include <optional>

using namespace test;

namespace {

struct Protocol {
    ConnectionType type;
    std::string name;
};

const Protocol kProtocols[] = {{CONN_TYPE_TCP_TP, "tcp"}, {CONN_TYPE_UDP_TP, "udp"}};

int NextPort() {
    static int s_port = 21000;
    return ++s_port;
}

// Where a user may live: behind a thread proxy, or on the network thread itself.
std::vector<CThreadWrapper*> UserThreads() {
    return {StartRavlin().GetMainThread(), StartRavlin().GetDefaultNetworkThread()};
}

size_t CountInLog(std::string_view aText) {
    const std::string log = ReadLog();
    size_t count = 0;
    for (size_t at = log.find(aText); at != std::string::npos; at = log.find(aText, at + 1))
        ++count;
    return count;
}

// Once the server has answered a round-trip request, it has been accepted and waits for the connect request.
CRawConnection BeginHandshake(int aPort) {
    CRawConnection raw = CRawConnection::To(aPort);
    raw.Send(Hex("06") + U32(1));
    REQUIRE(raw.Read(5) == Hex("07") + U32(1));
    return raw;
}

} // namespace

TEST_CASE("our client talks to an independent server") {
    for (const Protocol& protocol : kProtocols) {
        for (CThreadWrapper* thread : UserThreads()) {
            CAPTURE(protocol.name);
            const int port = NextPort();
            CPeer server("tp_peer.py server " + protocol.name + " " + std::to_string(port), port);
            CEndpoint client(protocol.type, thread);
            std::string expected(255, 'c');
            REQUIRE(client.Connect(Loopback(port), {}, expected) == RV_OK);
            CConnection& connection = client.AwaitConnection();
            CHECK(GetOption(connection, TP_OPT_TRANSPORT_TYPE) == protocol.type);

            // Cancelling comes too late now, and must do no harm.
            client.Stop();
            int messages = 1;
            for (size_t size : {1, 255, 256, 1455, 1456, 1457, 60000, 300000}) {
                const std::string message = RandomBytes(size);
                const bool reliable = protocol.type == CONN_TYPE_UDP_TP && size > 1455;
                CHECK(connection.Send(message, reliable ? UDP_SEND_RELIABLE : UDP_SEND_UNRELIABLE) == RV_OK);
                expected += message;
                CHECK(connection.AwaitReceived(expected.size()) == expected);
                CHECK(connection.receives == ++messages);
            }
            connection.Close(RV_OK);
            CHECK(server.Wait() == 0);
            CHECK(Contains(server.Output(), "disconnected 0"));
        }
    }
}

TEST_CASE("our server talks to an independent client") {
    for (const Protocol& protocol : kProtocols) {
        CAPTURE(protocol.name);
        const int port = NextPort();
        CEndpoint server(protocol.type);
        std::string connectString;
        server.onConnection = [&](CConnection& aConnection) {
            connectString = GetOption<std::string>(aConnection, TP_OPT_TRANSPORT_CONNECT_STRING);
            aConnection.onReceive = [](CConnection& aEcho) {
                const std::string message = aEcho.Received().substr(aEcho.receivedSize);
                aEcho.Send(message, message.size() > 1455 ? UDP_SEND_RELIABLE : UDP_SEND_UNRELIABLE);
            };
        };
        REQUIRE(server.Listen(port) == RV_OK);
        CHECK(RunOnHost("tp_peer.py client " + protocol.name + " " + std::to_string(port)) == "done\n");
        CHECK(connectString == "python");
        CHECK(server.AwaitConnection().AwaitDisconnect() == 4242);
    }
}

TEST_CASE("over the detecting connector, a client tunnels through the proxy or else goes direct") {
    const int proxyPort = NextPort();
    std::optional<CPeer> squid(std::in_place, "squid.sh " + std::to_string(proxyPort), proxyPort);
    REQUIRE(CTPMgr::Instance()->SetProxyInfo("127.0.0.1", proxyPort, "", "") == RV_OK);
    const int port = NextPort();
    CEndpoint server(CONN_TYPE_TCP_TP);
    REQUIRE(server.Listen(port) == RV_OK);

    const std::string message = RandomBytes(100000);
    for (const char* source : {"127.0.0.2", "127.0.0.1"}) {
        const size_t index = server.Results().size();
        CEndpoint client(CONN_TYPE_TCP_TP | CONN_TYPE_DETECT);
        REQUIRE(client.Connect(Loopback(port), {}, "room") == RV_OK);
        CConnection& caller = client.AwaitConnection();
        CConnection& called = server.AwaitConnection(index);
        CHECK(GetOption(caller, TP_OPT_TRANSPORT_TYPE) == CONN_TYPE_TCP_TP);
        CHECK(GetOption<CNetAddress>(called, TP_OPT_TRANSPORT_PEER_ADDR).GetIpString() == source);
        CHECK(GetOption<std::string>(called, TP_OPT_TRANSPORT_CONNECT_STRING) == "room");

        CHECK(called.Send(message) == RV_OK);
        CHECK((caller.AwaitReceived(message.size()) == message));
        CHECK(caller.Send(message) == RV_OK);
        caller.Close(RV_OK);
        CHECK(called.AwaitDisconnect() == RV_OK);
        CHECK((called.Received() == message));
        squid.reset();
    }
    CHECK(PumpUntil([] { return TotalLoad() == 0; }));
}

TEST_CASE("only types with all the bits of a TP type, over a plain type that exists, are made") {
    for (DWORD type : {0x10002, 0x10020, 0x40001, 0x10005, 0x40006}) {
        CAPTURE(type);
        CHECK(CEndpoint(type).Connect(Loopback(1)) == RV_ERROR_INVALID_ARG);
        CHECK(CEndpoint(type).Listen(NextPort()) == RV_ERROR_INVALID_ARG);
    }
    CHECK(CEndpoint(CONN_TYPE_TCP_TP | CONN_TYPE_DETECT).Listen(NextPort()) == RV_ERROR_INVALID_ARG);
}

TEST_CASE("a connect string that is too long is refused") {
    const std::string text(256, 'c');
    CEndpoint behindProxy(CONN_TYPE_TCP_TP);
    REQUIRE(behindProxy.Connect(Loopback(1), {}, text) == RV_OK);
    CHECK(behindProxy.AwaitResult() == RV_ERROR_INVALID_ARG);

    CEndpoint direct(CONN_TYPE_UDP_TP, StartRavlin().GetDefaultNetworkThread());
    CHECK(direct.Connect(Loopback(1), {}, text) == RV_ERROR_INVALID_ARG);
    CHECK(direct.Results().empty());
}

TEST_CASE("each failed attempt is answered once, and the connector may try again") {
    const int port = NextPort();
    CEndpoint client(CONN_TYPE_TCP_TP);
    REQUIRE(client.Connect(Loopback(port)) == RV_OK);
    CHECK(client.AwaitResult(0) == RV_ERROR_NETWORK_SOCKET_ERROR);

    CRawListener listener(port);
    REQUIRE(client.Connect(Loopback(port)) == RV_OK);
    listener.Accept().Close();
    CHECK(client.AwaitResult(1) == RV_ERROR_NETWORK_CONNECT_ERROR);

    REQUIRE(client.Connect(Loopback(port), CTimeValueWrapper(3)) == RV_OK);
    CHECK(listener.Accept().ReadToClose() == ConnReq());
    CHECK(client.AwaitResult(2) == RV_ERROR_NETWORK_CONNECT_TIMEOUT);

    REQUIRE(client.Connect(Loopback(port)) == RV_OK);
    CRawConnection server = listener.Accept();
    server.Send(ConnResp() + ConnResp() + Data("hello"));
    CConnection& connection = client.AwaitConnection(3);
    CHECK(connection.AwaitReceived(5) == "hello");
    server.Close();
    CHECK(connection.AwaitDisconnect() == RV_ERROR_NETWORK_SOCKET_ERROR);

    REQUIRE(client.Connect(Loopback(port)) == RV_OK);
    server = listener.Accept();
    CHECK(server.Read(2) == ConnReq());
    client.Stop();
    server.Send(ConnResp());
    CHECK(server.ReadToClose() == "");
    CHECK(client.Results().size() == 4);
}

TEST_CASE("what was accepted goes out before a graceful disconnect") {
    const std::string message = RandomBytes(8 << 20);
    for (CThreadWrapper* thread : UserThreads()) {
        const int port = NextPort();
        CRawListener listener(port);
        CEndpoint client(CONN_TYPE_TCP_TP, thread);
        REQUIRE(client.Connect(Loopback(port)) == RV_OK);
        CRawConnection server = listener.Accept();
        server.Send(ConnResp());
        CHECK(client.AwaitConnection().Send(message) == RV_OK);
        client.AwaitConnection().Close(RV_OK);
        client.Stop();
        CHECK((server.ReadToClose() == ConnReq() + Data(message) + Disconn(0)));
    }
}

TEST_CASE("a stream of messages crosses TCP intact under flow control") {
    const std::string bytes = RandomBytes(16 << 20);
    const int port = NextPort();
    CEndpoint server(CONN_TYPE_TCP_TP);
    REQUIRE(server.Listen(port) == RV_OK);
    CEndpoint client(CONN_TYPE_TCP_TP, StartRavlin().GetDefaultNetworkThread());
    REQUIRE(client.Connect(Loopback(port)) == RV_OK);
    CConnection& sender = client.AwaitConnection();
    sender.onStreamed = [](CConnection& aSender) { aSender.Close(RV_OK); };
    sender.Stream(bytes);

    CHECK(server.AwaitConnection().AwaitDisconnect() == RV_OK);
    CHECK((server.AwaitConnection().Received() == bytes));
    CHECK(sender.sends > 0);
}

TEST_CASE("an acceptor that has stopped closes late handshakes, and its port is free") {
    const int port = NextPort();
    CEndpoint server(CONN_TYPE_TCP_TP, StartRavlin().GetDefaultNetworkThread());
    REQUIRE(server.Listen(port) == RV_OK);
    CRawConnection open = BeginHandshake(port);
    open.Send(ConnReq());
    CConnection& connection = server.AwaitConnection();
    CRawConnection late = BeginHandshake(port);
    CRawConnection later = BeginHandshake(port);

    SUBCASE("stopped") {
        RunOnNetworkThread([&] { server.acceptor->StopListen(RV_OK); });
    }
    SUBCASE("only released") {
        RunOnNetworkThread([&] { server.acceptor.Reset(); });
    }
    late.Send(ConnReq());
    CHECK(late.ReadToClose() == "");
    open.Send(Data("still"));
    CHECK(connection.AwaitReceived(5) == "still");

    const int nextPort = NextPort();
    REQUIRE(server.Listen(nextPort) == RV_OK);
    CRawConnection next = BeginHandshake(nextPort);
    next.Send(ConnReq("next"));
    CHECK(GetOption<std::string>(server.AwaitConnection(1), TP_OPT_TRANSPORT_CONNECT_STRING) == "next");
    CEndpoint caller;
    REQUIRE(caller.Connect(Loopback(port)) == RV_OK);
    CHECK(caller.AwaitResult() == RV_ERROR_NETWORK_SOCKET_ERROR);

    // A new start, perhaps on another port or thread, does not revive the handshakes of the old one.
    later.Send(ConnReq());
    CHECK(later.ReadToClose() == "");
}

TEST_CASE("an acceptor listens again on the same port, and each end learns why the other left") {
    for (const Protocol& protocol : kProtocols) {
        CAPTURE(protocol.name);
        const int port = NextPort();
        CEndpoint server(protocol.type);
        for (size_t round : {0, 1}) {
            REQUIRE(server.Listen(port) == RV_OK);
            CEndpoint client(protocol.type);
            REQUIRE(client.Connect(Loopback(port)) == RV_OK);
            CConnection* ends[] = {&client.AwaitConnection(), &server.AwaitConnection(round)};
            ends[round]->Close(77);
            CHECK(ends[1 - round]->AwaitDisconnect() == 77);
            CHECK(server.acceptor->StopListen(RV_OK) == RV_OK);
        }
    }
}

TEST_CASE("the spare datagrams of a disconnect leave no server behind") {
    const int port = NextPort();
    CEndpoint server(CONN_TYPE_UDP_TP);
    REQUIRE(server.Listen(port) == RV_OK);
    const size_t madeBefore = CountInLog("[CTPUdpBase::CTPUdpBase]");
    CEndpoint client(CONN_TYPE_UDP_TP);
    REQUIRE(client.Connect(Loopback(port)) == RV_OK);
    client.AwaitConnection().Close(77);
    client.Stop();
    CHECK(server.AwaitConnection().AwaitDisconnect() == 77);

    // Well within the minute after which a waiting server would go anyway.
    CHECK(PumpUntil(
        [&] {
            const size_t made = CountInLog("[CTPUdpBase::CTPUdpBase]");
            return made >= madeBefore + 6 && made == CountInLog("[CTPUdpBase::~CTPUdpBase]");
        },
        40s));
    CHECK(server.Results().size() == 1);
}

TEST_CASE("a sink may disconnect and release in the middle of an arrival") {
    for (const Protocol& protocol : kProtocols) {
        CAPTURE(protocol.name);
        const int port = NextPort();
        CEndpoint server(protocol.type, StartRavlin().GetDefaultNetworkThread());
        server.onConnection = [](CConnection& aConnection) {
            aConnection.onReceive = [](CConnection& aReceiver) { aReceiver.Close(RV_OK); };
        };
        REQUIRE(server.Listen(port) == RV_OK);

        const bool udp = protocol.type == CONN_TYPE_UDP_TP;
        CEndpoint plain(udp ? CONN_TYPE_UDP : CONN_TYPE_TCP);
        REQUIRE(plain.Connect(Loopback(port)) == RV_OK);
        CConnection& raw = plain.AwaitConnection();
        raw.Send(ConnReq());
        // Over UDP, a round-trip request follows the response.
        const size_t answer = udp ? 10 : 5;
        CHECK(raw.AwaitReceived(answer).substr(0, 5) == ConnResp());
        raw.Send((udp ? RData(1, "b") + RData(0, "a") : Data("a")) + Data("c"));
        CHECK(raw.AwaitReceived(answer + 5).substr(answer, 5) == Disconn(0));
        CHECK(server.AwaitConnection().Received() == "a");
    }
}

TEST_CASE("a connection that moves inside OnReceive takes its timer and its unread messages along") {
    const int port = NextPort();
    CThreadWrapper* const target = OtherNetworkThread();
    CEndpoint server(CONN_TYPE_TCP_TP, StartRavlin().GetDefaultNetworkThread());
    server.onConnection = [target](CConnection& aConnection) {
        TickEverySecond(aConnection);
        aConnection.onReceive = [target](CConnection& aMover) {
            if (aMover.thread.exchange(target) != target)
                CTPMgr::Instance()->Rebind(*aMover.transport, target->GetId());
        };
    };
    REQUIRE(server.Listen(port) == RV_OK);
    CRawConnection raw = CRawConnection::To(port);
    raw.Send(ConnReq());
    CHECK(raw.Read(5) == ConnResp());
    raw.Send(Data("a") + Data("b") + Data("c"));

    CConnection& connection = server.AwaitConnection();
    CHECK(connection.AwaitReceived(3) == "abc");
    CHECK(raw.Read(2) == Hex("03 03"));
    CHECK(GetOption(connection, TP_OPT_BIND_THREAD) == target->GetId());
    CHECK(connection.strayCallbacks == 0);
}

TEST_CASE("the connect string chooses a connection's group, and so its thread") {
    REQUIRE(PumpUntil([] { return TotalLoad() == 0; }));
    const int port = NextPort();
    CEndpoint server(CONN_TYPE_TCP_TP);
    REQUIRE(server.Listen(port, LB_GROUP) == RV_OK);
    std::vector<CRawConnection> clients;
    std::vector<DWORD> threads;
    for (const char* group : {"red", "blue", "blue", "red"}) {
        clients.push_back(CRawConnection::To(port));
        clients.back().Send(ConnReq(group));
        CConnection& connection = server.AwaitConnection(threads.size());
        CHECK(GetOption<int>(connection, TP_OPT_LB_STRATEGY) == LB_GROUP);
        threads.push_back(GetOption(connection, TP_OPT_BIND_THREAD));
    }
    CHECK(threads[0] != threads[1]);
    CHECK(threads == std::vector{threads[0], threads[1], threads[1], threads[0]});
}

TEST_CASE("connections that nobody keeps are closed, on whichever thread they were offered") {
    const int port = NextPort();
    CEndpoint server(CONN_TYPE_TCP_TP, nullptr, TS_NETWORK_THREAD);
    server.keepsConnections = false;
    REQUIRE(server.Listen(port, LB_LEAST_LOAD) == RV_OK);

    // A connection on the listening thread makes the other one the less loaded.
    CRawListener listener(NextPort());
    CEndpoint ballast;
    REQUIRE(ballast.Connect(Loopback(port + 1)) == RV_OK);
    ballast.AwaitConnection();
    for (int i = 0; i < 50; ++i) {
        CRawConnection raw = CRawConnection::To(port);
        raw.Send(ConnReq());
        REQUIRE(raw.ReadToClose() == ConnResp());
    }
    CHECK(PumpUntil([] { return TotalLoad() == 1; }));
    CHECK_FALSE(Contains(ReadLog(), "thread not match"));
}
