#include "tests/Ravlin/transport/lateopener.h"
#include "tests/Ravlin/transport/roads.h"
#include "tests/support/importhook.h"
#include "tests/support/rawsocket.h"

#include <ws2tcpip.h>

#include <map>

using namespace test;

namespace {

constexpr size_t kMegabyte = 1 << 20;

template <class T>
T Option(CConnection& aConnection, DWORD aCode) {
    T value{};
    CHECK(aConnection.Run([&] { return aConnection.transport->GetOption(aCode, &value); }) == RV_OK);
    return value;
}

int SetOption(CConnection& aConnection, DWORD aCode, int aValue) {
    return aConnection.Run([&] { return aConnection.transport->SetOption(aCode, &aValue); });
}

} // namespace

TEST_CASE("megabytes arrive whole through a slow reader, and all that it sent comes before its close") {
    const std::string upload = RandomBytes(20 * kMegabyte, 1);
    const std::string download = RandomBytes(20 * kMegabyte, 2);
    WriteFile("download", download);
    const std::string steps = "read:" + std::to_string(upload.size()) + ":upload send:download";

    for (const Road& road : {Roads()[0], Roads()[1]}) {
        for (const bool weListen : {false, true}) {
            INFO(road.name, ", listening: ", weListen);
            const int port = NextPort();
            CEndpoint endpoint(CONN_TYPE_TCP, road.caller, road.strategy);
            std::unique_ptr<CHostProcess> connectingPeer;
            std::unique_ptr<CPeer> listeningPeer;
            if (weListen) {
                REQUIRE(endpoint.Listen(port) == RV_OK);
                connectingPeer = std::make_unique<CHostProcess>(TcpPeer("connect", port, steps));
            } else {
                listeningPeer = std::make_unique<CPeer>(TcpPeer("listen", port, steps), port);
                REQUIRE(endpoint.Connect(Loopback(port)) == RV_OK);
            }

            CConnection& connection = endpoint.AwaitConnection();
            CHECK(connection.thread == road.calledBackOn);
            connection.Stream(upload);
            CHECK(connection.AwaitDisconnect() == RV_ERROR_NETWORK_SOCKET_ERROR);
            CHECK(connection.sends > 0);
            CHECK(bool(ReadFile("upload") == upload));
            CHECK(bool(connection.Received() == download));
            CHECK(connection.strayCallbacks == 0);
            CHECK(connection.Send("more") == RV_ERROR_NOT_AVAILABLE);
        }
    }
}

TEST_CASE("a package of more blocks than one send gathers goes out whole, in as many turns as it takes") {
    const std::string bytes = RandomBytes(3000 * 1000);
    std::vector<std::unique_ptr<CDataPackage>> blocks;
    for (size_t at = 0; at < bytes.size(); at += 1000) {
        blocks.push_back(std::make_unique<CDataPackage>(std::string_view(bytes).substr(at, 1000)));
        if (at > 0)
            blocks[blocks.size() - 2]->Append(blocks.back().get());
    }

    const int port = NextPort();
    CPeer peer(TcpPeer("listen", port, "read:0:blocks"), port);
    CEndpoint endpoint(CONN_TYPE_TCP, Roads()[1].caller);
    endpoint.onConnection = [&](CConnection& aConnection) {
        aConnection.onSend = [&](CConnection& aSender) {
            if (aSender.transport->SendData(*blocks[0]) == RV_OK)
                aSender.Close(RV_OK);
        };
        aConnection.onSend(aConnection);
    };
    REQUIRE(endpoint.Connect(Loopback(port)) == RV_OK);
    CHECK(peer.Wait() == 0);
    CHECK(endpoint.AwaitConnection().sends > 0);
    CHECK(bool(ReadFile("blocks") == bytes));
}

TEST_CASE("what was accepted before a graceful disconnect reaches the peer") {
    const std::string bytes = RandomBytes(4 * kMegabyte);
    for (const Road& road : {Roads()[0], Roads()[1]}) {
        INFO(road.name);
        const int port = NextPort();
        CPeer peer(TcpPeer("listen", port, "read:0:last"), port);
        CEndpoint endpoint(CONN_TYPE_TCP, road.caller, road.strategy);
        endpoint.onConnection = [&](CConnection& aConnection) {
            aConnection.onStreamed = [](CConnection& aSender) { aSender.Close(RV_OK); };
            aConnection.Stream(bytes);
        };
        REQUIRE(endpoint.Connect(Loopback(port)) == RV_OK);

        CHECK(peer.Wait() == 0);
        CHECK(bool(ReadFile("last") == bytes));
        CHECK(endpoint.AwaitConnection().strayCallbacks == 0);
        CHECK(PumpUntil([] { return TotalLoad() == 0; }));
    }
}

TEST_CASE("a peer that still talks after the close gets the bytes that were in the socket, not a reset") {
    const int port = NextPort();
    CPeer peer(TcpPeer("listen", port, "chatter await:closed read:0:tail"), port);
    CEndpoint endpoint(CONN_TYPE_TCP, Roads()[1].caller);
    REQUIRE(endpoint.Connect(Loopback(port)) == RV_OK);
    CConnection& connection = endpoint.AwaitConnection();

    const std::string bytes = RandomBytes(4 * kMegabyte);
    CDataPackage package(bytes);
    connection.Run([&] {
        connection.onSend = [&](CConnection& aSender) { aSender.transport->SendData(package); };
        connection.onSend(connection);
    });

    // Until the peer's window is full, and the rest has to wait in our socket.
    REQUIRE(PumpUntil([&] { return connection.receives > 200; }));
    connection.Close(RV_OK);
    PumpFor(200ms);

    WriteFile("closed", "");
    CHECK(peer.Wait() == 0);
    CHECK(bool(ReadFile("tail") == bytes.substr(0, bytes.size() - package.GetPackageLength())));
}

TEST_CASE("a short write or a lack of buffers is followed by OnSend, though the system announces nothing") {
    static int turn;
    static decltype(&WSASend) realSend;
    turn = 0;
    CImportHook hook("Ravlin.dll", "WSASend", realSend,
                     [](SOCKET aSocket, WSABUF* aPieces, DWORD aCount, DWORD* aSent, DWORD aFlags,
                        WSAOVERLAPPED*, LPWSAOVERLAPPED_COMPLETION_ROUTINE) WINAPI {
                         if (++turn == 5) {
                             WSASetLastError(WSAENOBUFS);
                             return SOCKET_ERROR;
                         }
                         WSABUF first{std::min(aPieces->len, 100ul), aPieces->buf};
                         return realSend(aSocket, &first, std::min(aCount, 1ul), aSent, aFlags, nullptr,
                                         nullptr);
                     });

    const int port = NextPort();
    CRawListener listener(port);
    CEndpoint endpoint(CONN_TYPE_TCP, Roads()[1].caller);
    REQUIRE(endpoint.Connect(Loopback(port)) == RV_OK);
    CRawConnection peer = listener.Accept();
    CConnection& connection = endpoint.AwaitConnection();

    // Once data has come in, the event that a new connection is writable has passed.
    peer.Send("go");
    connection.AwaitReceived(2);
    const std::string bytes = RandomBytes(3000);
    connection.Stream(bytes);
    CHECK(bool(peer.Read(bytes.size()) == bytes));
    CHECK(connection.sends == 1);
}

TEST_CASE("a send on a broken socket fails at once, and the disconnect comes after the call") {
    const int port = NextPort();
    CRawListener listener(port);
    CEndpoint endpoint(CONN_TYPE_TCP, Roads()[1].caller);
    REQUIRE(endpoint.Connect(Loopback(port)) == RV_OK);
    CConnection& connection = endpoint.AwaitConnection();
    const int socket = Option<int>(connection, TP_OPT_TRANSPORT_FD);

    const auto seen = connection.Run([&] {
        shutdown(socket, SD_SEND);
        return std::vector<int>{connection.Send("a"), connection.Send("b"), connection.disconnects};
    });
    CHECK(seen == std::vector<int>{RV_ERROR_NETWORK_SOCKET_ERROR, RV_ERROR_PARTIAL_DATA, 0});
    CHECK(connection.AwaitDisconnect() == RV_ERROR_NETWORK_SOCKET_ERROR);
}

TEST_CASE("200 connections spread over the network threads, each indicated before its first data") {
    constexpr size_t kCount = 200;
    WriteFile("greeting", "hello");
    for (const Road& road : Roads()) {
        INFO(road.name);
        const int port = NextPort();
        CEndpoint endpoint(CONN_TYPE_TCP, road.caller, road.strategy);
        REQUIRE(endpoint.Listen(port, LB_LEAST_LOAD) == RV_OK);
        CHostProcess peer(TcpPeer("connect", port, "send:greeting read:1:/dev/null --count 200"));

        std::map<DWORD, size_t> connectionsOn;
        for (size_t i = 0; i < kCount; ++i) {
            CConnection& connection = endpoint.AwaitConnection(i);
            REQUIRE(connection.AwaitReceived(5) == "hello");
            ++connectionsOn[Option<DWORD>(connection, TP_OPT_BIND_THREAD)];
        }
        for (CThreadWrapper* thread : NetworkThreads()) {
            DWORD load = 0;
            CHECK(CTPMgr::Instance()->GetThreadLoad(thread->GetId(), load) == RV_OK);
            CHECK(load == kCount / NetworkThreads().size());
            CHECK(connectionsOn[thread->GetId()] == load);
        }

        for (size_t i = 0; i < kCount; ++i)
            CHECK(endpoint.AwaitConnection(i).Send("!") == RV_OK);
        for (size_t i = 0; i < kCount; ++i) {
            endpoint.AwaitConnection(i).AwaitDisconnect();
            CHECK(endpoint.AwaitConnection(i).strayCallbacks == 0);
        }
        CHECK(TotalLoad() == 0);
    }
}

TEST_CASE("a peer that has already left when it is accepted loses neither its data nor its close") {
    const std::string bytes = RandomBytes(20000);
    WriteFile("farewell", bytes);
    for (const Road& road : Roads()) {
        INFO(road.name);
        const int port = NextPort();
        CEndpoint endpoint(CONN_TYPE_TCP, road.caller, road.strategy);
        REQUIRE(endpoint.Listen(port, LB_LEAST_LOAD) == RV_OK);
        {
            CHeldThread held(road.caller->IsCurrent() ? StartRavlin().GetDefaultNetworkThread()
                                                      : road.caller);
            RunOnHost(TcpPeer("connect", port, "send:farewell --count 8"));
        }
        for (size_t i = 0; i < 8; ++i) {
            CConnection& connection = endpoint.AwaitConnection(i);
            connection.AwaitDisconnect();
            CHECK(bool(connection.Received() == bytes));
        }
    }
}

TEST_CASE("bytes that come before the open are delivered at the open, in order, on every road") {
    for (const Road& road : Roads()) {
        for (const bool peerCloses : {false, true}) {
            INFO(road.name, ", the peer closes: ", peerCloses);
            const int port = NextPort();
            CRawListener listener(port);
            CLateOpener sink;
            CSmartPointerT<IConnector> connector;
            REQUIRE(RunOn(road.caller, [&] {
                        return CTPMgr::Instance()->Connect(CONN_TYPE_TCP, connector.Receive(),
                                                           road.strategy) |
                               connector->AsyncConnect(&sink, Loopback(port));
                    }) == RV_OK);
            CRawConnection peer = listener.Accept();
            REQUIRE(PumpUntil([&] { return sink.isIndicated.load(); }));
            RunOn(road.caller, [&] { connector.Reset(); });

            peer.Send("early");
            if (peerCloses)
                peer.Close();
            // A thread proxy reads at once, and passes the bytes on to the user's thread.
            if (road.calledBackOn->GetType() == CThreadManager::TT_MAIN) {
                REQUIRE(PumpUntil([&] {
                    DWORD unread = 0;
                    return sink.transport->GetOption(TP_OPT_TRANSPORT_FIO_NREAD, &unread) != RV_OK ||
                           unread == 0;
                }));
                std::atomic<bool> passed{false};
                PostCall(road.caller, [&] { passed = true; });
                REQUIRE(PumpUntil([&] { return passed.load(); }));
            }

            auto connection =
                RunOn(road.calledBackOn, [&] { return std::make_unique<CConnection>(sink.transport.Get()); });
            RunOn(road.calledBackOn, [&] { sink.transport.Reset(); });
            if (!peerCloses) {
                peer.Send("late");
                CHECK(connection->AwaitReceived(9) == "earlylate");
                peer.Close();
            }
            CHECK(connection->AwaitDisconnect() == RV_ERROR_NETWORK_SOCKET_ERROR);
            CHECK(connection->Received() == (peerCloses ? "early" : "earlylate"));
            CHECK(connection->disconnects == 1);
            CHECK(connection->strayCallbacks == 0);
            connection.reset();
        }
    }
}

TEST_CASE("a user that disconnects before the open hears nothing, though the end came first") {
    StartRavlin();
    const int port = NextPort();
    CRawListener listener(port);
    CLateOpener sink;
    CSmartPointerT<IConnector> connector;
    REQUIRE(CTPMgr::Instance()->Connect(CONN_TYPE_TCP, connector.Receive()) == RV_OK);
    REQUIRE(connector->AsyncConnect(&sink, Loopback(port)) == RV_OK);
    CRawConnection peer = listener.Accept();
    REQUIRE(PumpUntil([&] { return sink.isIndicated.load(); }));
    connector.Reset();

    peer.Send("early");
    peer.Close();
    REQUIRE(PumpUntil([&] {
        int isGraceful = 0;
        sink.transport->GetOption(TP_OPT_TRANSPORT_ENDED_WELL, &isGraceful);
        return isGraceful == 1;
    }));
    // The end that the network thread has posted is handled here before this.
    std::atomic<bool> passed{false};
    RunOnNetworkThread([&] { PostCall(StartRavlin().GetMainThread(), [&] { passed = true; }); });
    REQUIRE(PumpUntil([&] { return passed.load(); }));

    CHECK(sink.transport->Disconnect(RV_OK) == RV_OK);
    CConnection connection(sink.transport.Get());
    sink.transport.Reset();
    PumpFor(100ms);
    CHECK(connection.receives.load() == 0);
    CHECK(connection.disconnects.load() == 0);
}

TEST_CASE("a transport that is opened long after its indication has missed neither data nor a reset") {
    StartRavlin();
    WriteFile("early", "early");
    for (const bool resets : {false, true}) {
        CAPTURE(resets);
        const int port = NextPort();
        const std::string signal = "indicated" + std::to_string(port);
        CPeer peer(TcpPeer("listen", port, "await:" + signal + (resets ? " reset" : " send:early")), port);

        CLateOpener sink;
        CSmartPointerT<IConnector> connector;
        REQUIRE(CTPMgr::Instance()->Connect(CONN_TYPE_TCP, connector.Receive(), TS_NETWORK_THREAD) == RV_OK);
        REQUIRE(connector->AsyncConnect(&sink, Loopback(port)) == RV_OK);
        REQUIRE(PumpUntil([&] { return sink.isIndicated.load(); }));
        connector.Reset();
        WriteFile(signal, "");
        CHECK(peer.Wait() == 0);

        const auto connection =
            RunOnNetworkThread([&] { return std::make_unique<CConnection>(sink.transport.Get()); });
        connection->AwaitDisconnect();
        CHECK(connection->Received() == (resets ? "" : "early"));
    }
}

TEST_CASE("options reach the socket on every road") {
    for (const Road& road : Roads()) {
        INFO(road.name);
        const int port = NextPort();
        CRawListener listener(port);
        CEndpoint endpoint(CONN_TYPE_TCP, road.caller, road.strategy);
        const CNetAddress local("127.0.0.2", static_cast<WORD>(NextPort()));
        REQUIRE(endpoint.Connect(Loopback(port), {}, {}, &local) == RV_OK);
        CConnection& connection = endpoint.AwaitConnection();

        CHECK(Option<CNetAddress>(connection, TP_OPT_TRANSPORT_LOCAL_ADDR) == local);
        CHECK(Option<CNetAddress>(connection, TP_OPT_TRANSPORT_PEER_ADDR) == Loopback(port));
        CHECK(Option<DWORD>(connection, TP_OPT_TRANSPORT_TYPE) == CONN_TYPE_TCP);
        CHECK(Option<int>(connection, TP_OPT_TRANSPORT_ALIVE) == 1);
        CHECK(Option<int>(connection, TP_OPT_TRANSPORT_SNDBUF) == 65535);
        CHECK(SetOption(connection, TP_OPT_TRANSPORT_FD, 5) == RV_ERROR_INVALID_ARG);
        CHECK(SetOption(connection, 1002, 0) == RV_ERROR_INVALID_ARG);

        const struct {
            DWORD code;
            int level, name, value;
        } settings[] = {{TP_OPT_TRANSPORT_RCVBUF, SOL_SOCKET, SO_RCVBUF, 20000},
                        {TP_OPT_TRANSPORT_SNDBUF, SOL_SOCKET, SO_SNDBUF, 30000},
                        {TP_OPT_TRANSPORT_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE, 1},
                        {TP_OPT_TRANSPORT_NODELAY, IPPROTO_TCP, TCP_NODELAY, 0},
                        {TP_OPT_TRANSPORT_TOS, IPPROTO_IP, IP_TOS, 0x10}};
        const int socket = Option<int>(connection, TP_OPT_TRANSPORT_FD);
        for (const auto& [code, level, name, value] : settings) {
            CHECK(SetOption(connection, code, value) == RV_OK);
            int actual = 0;
            int size = sizeof(actual);
            getsockopt(socket, level, name, reinterpret_cast<char*>(&actual), &size);
            CHECK(actual == value);
        }
    }

    CRegistryKey key;
    DWORD disabled = 1;
    DWORD size = sizeof(disabled);
    RegOpenKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters", key.Put());
    RegQueryValueExA(key.Get(), "DisableUserTOSSetting", nullptr, nullptr, reinterpret_cast<BYTE*>(&disabled),
                     &size);
    CHECK(disabled == 0);
}

TEST_CASE("a transport reports the peer it was given, and can give up its socket") {
    const int port = NextPort();
    CRawListener listener(port);
    CEndpoint endpoint(CONN_TYPE_TCP, Roads()[1].caller);
    REQUIRE(endpoint.Connect(Loopback(port)) == RV_OK);
    CConnection& connection = endpoint.AwaitConnection();

    CNetAddress destination = Loopback(443);
    destination.SetHostName("behind.test");
    connection.Run([&] { connection.transport->SetOption(TP_OPT_TRANSPORT_PEER_ADDR, &destination); });
    CHECK(Option<CNetAddress>(connection, TP_OPT_TRANSPORT_PEER_ADDR).GetHostPortString() ==
          "behind.test:443");

    const CHandleT<SocketTraits> socket(Option<int>(connection, TP_OPT_TRANSPORT_FD));
    CHECK(SetOption(connection, TP_OPT_TRANSPORT_FD, -1) == RV_OK);
    connection.Close(RV_OK);
    CHECK(TotalLoad() == 0);
    CHECK(send(socket.Get(), "mine", 4, 0) == 4);
    CHECK(listener.Accept().Read(4) == "mine");
}
