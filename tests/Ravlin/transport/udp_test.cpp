#include "tests/Ravlin/transport/roads.h"
#include "tests/support/importhook.h"

using namespace test;

namespace {

std::string EchoServer(int aPort) {
    return "udp_peer.py serve " + std::to_string(aPort);
}

std::string Client(int aPort, const std::string& aWords) {
    return "udp_peer.py ask " + std::to_string(aPort) + " " + aWords;
}

CNetAddress LocalAddress(CConnection& aConnection) {
    CNetAddress local;
    aConnection.Run([&] { aConnection.transport->GetOption(TP_OPT_TRANSPORT_LOCAL_ADDR, &local); });
    return local;
}

bool IsPortOpen(int aPort) {
    return Contains(RunOnHost("ss -uanH"), ":" + std::to_string(aPort));
}

} // namespace

TEST_CASE("two peers of one listening port stay apart, on the listening thread") {
    for (const Road& road : Roads()) {
        INFO(road.name);
        const int port = NextPort();
        CEndpoint server(CONN_TYPE_UDP, road.caller, road.strategy);
        server.onConnection = [](CConnection& aConnection) {
            aConnection.onReceive = [](CConnection& aPeer) { aPeer.Send(aPeer.Received()); };
        };
        REQUIRE(server.Listen(port, LB_LEAST_LOAD) == RV_OK);

        CHostProcess letters(Client(port, "a b c"));
        CHostProcess digits(Client(port, "1 2 3"));
        CHECK(letters.Wait() == 0);
        CHECK(digits.Wait() == 0);
        CHECK(letters.Output() == "a\nab\nabc\n");
        CHECK(digits.Output() == "1\n12\n123\n");
        CHECK(server.Results().size() == 2);
        for (const size_t i : {0, 1}) {
            CHECK(server.AwaitConnection(i).thread == road.calledBackOn);
            CHECK(server.AwaitConnection(i).strayCallbacks == 0);
        }
        CHECK(TotalLoad() == 2);

        server.Stop();
        CHECK(PumpUntil([] { return TotalLoad() == 0; }));
        CHECK(server.Listen(port) == RV_OK);
    }
}

TEST_CASE("a connection has a port of its own, hears only its peer, and gives the port back") {
    AddHostName("echo.test");
    const int port = NextPort();
    CPeer peer(EchoServer(port), port);
    CNetAddress address(nullptr, port);
    address.SetHostName("echo.test");

    for (const Road& road : Roads()) {
        INFO(road.name);
        CEndpoint client(CONN_TYPE_UDP, road.caller, road.strategy);
        REQUIRE(client.Connect(address) == RV_OK);
        CConnection& connection = client.AwaitConnection();
        const CNetAddress local = LocalAddress(connection);
        CHECK(local.GetIpString() == "127.0.0.1");

        RunOnHost("udp_peer.py tell " + std::to_string(local.GetPort()) + " stranger");
        CHECK(connection.Send("ping") == RV_OK);
        CHECK(connection.AwaitReceived(4) == "ping");

        CHECK(IsPortOpen(local.GetPort()));
        connection.Run([&] { connection.transport.Reset(); });
        CHECK(PumpUntil([&] { return !IsPortOpen(local.GetPort()); }));
    }
}

TEST_CASE("a connection may share a listening port, and outlives the listening") {
    const int peerPort = NextPort();
    const int port = NextPort();
    CPeer peer(EchoServer(peerPort), peerPort);
    CThreadWrapper* thread = Roads()[1].caller;
    const CNetAddress local = Loopback(port);

    CEndpoint server(CONN_TYPE_UDP, thread);
    REQUIRE(server.Listen(port) == RV_OK);
    CHECK(CEndpoint(CONN_TYPE_UDP, thread).Listen(port) == RV_ERROR_ALREADY_INITIALIZED);
    RunOnHost("udp_peer.py tell " + std::to_string(port) + " '' hello");
    CConnection& passive = server.AwaitConnection();
    CHECK(passive.AwaitReceived(5) == "hello");

    CEndpoint client(CONN_TYPE_UDP, thread);
    REQUIRE(client.Connect(Loopback(peerPort), {}, {}, &local) == RV_OK);
    CConnection& active = client.AwaitConnection();
    REQUIRE(client.Connect(Loopback(peerPort), {}, {}, &local) == RV_OK);
    CHECK(client.AwaitResult(1) == RV_ERROR_NETWORK_CONNECT_ERROR);

    server.Stop();
    CHECK(passive.Send("late") == RV_ERROR_NOT_AVAILABLE);
    CHECK(active.Send("still here") == RV_OK);
    CHECK(active.AwaitReceived(10) == "still here");
    active.Close(RV_OK);
    CHECK_FALSE(IsPortOpen(port));
}

TEST_CASE("a connection that the end of listening closes hears of it once, and sends no more") {
    for (const Road& road : Roads()) {
        INFO(road.name);
        const int port = NextPort();
        CEndpoint server(CONN_TYPE_UDP, road.caller, road.strategy);
        REQUIRE(server.Listen(port) == RV_OK);
        RunOnHost("udp_peer.py tell " + std::to_string(port) + " hello");
        CConnection& passive = server.AwaitConnection();
        CHECK(passive.AwaitReceived(5) == "hello");

        RunOn(road.caller, [&] { server.acceptor->StopListen(RV_OK); });
        CHECK(passive.AwaitDisconnect() == RV_ERROR_NETWORK_SOCKET_ERROR);
        CHECK(passive.Send("late") == RV_ERROR_NOT_AVAILABLE);
        for (CThreadWrapper* thread : NetworkThreads())
            RunOn(thread, [] {});
        std::atomic<bool> drained{false};
        PostCall(road.caller, [&] { drained = true; });
        REQUIRE(PumpUntil([&] { return drained.load(); }));
        CHECK(passive.disconnects == 1);
        CHECK(passive.strayCallbacks == 0);
    }
}

TEST_CASE("a port that the system chose is closed with its listener") {
    StartRavlin();
    const std::string before = RunOnHost("ss -uanH");
    CEndpoint server(CONN_TYPE_UDP, Roads()[1].caller);
    REQUIRE(server.Listen(0) == RV_OK);
    CHECK(RunOnHost("ss -uanH") != before);
    server.Stop();
    CHECK(RunOnHost("ss -uanH") == before);
}

TEST_CASE("a connect to an unknown name, or to what it leaves, fails") {
    CEndpoint client(CONN_TYPE_UDP);
    CNetAddress address("unknown.test", 9);
    REQUIRE(client.Connect(address) == RV_OK);
    CHECK(client.AwaitResult(0) == RV_ERROR_NETWORK_CONNECT_ERROR);
    address.SetHostName("unknown.test");
    REQUIRE(client.Connect(address) == RV_OK);
    CHECK(client.AwaitResult(1) == RV_ERROR_NETWORK_DNS_FAILURE);
}

TEST_CASE("a package is one datagram however many blocks it has") {
    const int port = NextPort();
    CPeer peer(EchoServer(port), port);
    CEndpoint client(CONN_TYPE_UDP, Roads()[1].caller);
    REQUIRE(client.Connect(Loopback(port)) == RV_OK);
    CConnection& connection = client.AwaitConnection();

    const std::string bytes = RandomBytes(1500);
    std::vector<std::unique_ptr<CDataPackage>> blocks;
    for (const char& byte : bytes) {
        blocks.push_back(std::make_unique<CDataPackage>(std::string_view(&byte, 1)));
        if (blocks.size() > 1)
            blocks[blocks.size() - 2]->Append(blocks.back().get());
    }
    CHECK(connection.Run([&] { return connection.transport->SendData(*blocks[0]); }) == RV_OK);
    CHECK(bool(connection.AwaitReceived(1) == bytes));
}

TEST_CASE("a datagram too large is refused alone, and any other failure to send ends the connection") {
    static decltype(&WSASendTo) realSend;
    CImportHook hook(
        "Ravlin.dll", "WSASendTo", realSend,
        [](SOCKET aSocket, WSABUF* aPieces, DWORD aCount, DWORD* aSent, DWORD aFlags, const sockaddr* aTo,
           int aToSize, WSAOVERLAPPED*, LPWSAOVERLAPPED_COMPLETION_ROUTINE) WINAPI {
            if (aCount == 1 && std::string_view(aPieces[0].buf, aPieces[0].len) == "fail") {
                WSASetLastError(WSAEHOSTUNREACH);
                return SOCKET_ERROR;
            }
            return realSend(aSocket, aPieces, aCount, aSent, aFlags, aTo, aToSize, nullptr, nullptr);
        });

    for (const Road& road : Roads()) {
        INFO(road.name);
        const int port = NextPort();
        CPeer peer(EchoServer(port), port);
        CEndpoint client(CONN_TYPE_UDP, road.caller, road.strategy);
        REQUIRE(client.Connect(Loopback(port)) == RV_OK);
        CConnection& connection = client.AwaitConnection();

        CHECK(connection.Send(std::string(70000, 'x')) == RV_ERROR_INVALID_ARG);
        CHECK(connection.Send("next") == RV_OK);
        CHECK(connection.AwaitReceived(4) == "next");
        CHECK(connection.disconnects == 0);

        // Through a thread proxy, the failure is found after the answer.
        const bool isProxied = road.calledBackOn->GetType() == CThreadManager::TT_MAIN;
        CHECK(connection.Send("fail") == (isProxied ? RV_OK : RV_ERROR_NETWORK_SOCKET_ERROR));
        CHECK(connection.AwaitDisconnect() == RV_ERROR_NETWORK_SOCKET_ERROR);
        DWORD type = 0;
        CHECK(connection.Run([&] { return connection.transport->GetOption(TP_OPT_TRANSPORT_TYPE, &type); }) ==
              (isProxied ? RV_ERROR_NOT_AVAILABLE : RV_ERROR_NETWORK_SOCKET_CLOSED));
    }
}

TEST_CASE("a full socket holds a sender on the main thread up only for a while") {
    static std::atomic<bool> isFull{true};
    static decltype(&WSASendTo) realSend;
    CImportHook hook(
        "Ravlin.dll", "WSASendTo", realSend,
        [](SOCKET aSocket, WSABUF* aPieces, DWORD aCount, DWORD* aSent, DWORD aFlags, const sockaddr* aTo,
           int aToSize, WSAOVERLAPPED*, LPWSAOVERLAPPED_COMPLETION_ROUTINE) WINAPI {
            if (!isFull)
                return realSend(aSocket, aPieces, aCount, aSent, aFlags, aTo, aToSize, nullptr, nullptr);
            WSASetLastError(WSAEWOULDBLOCK);
            return SOCKET_ERROR;
        });

    const int port = NextPort();
    CPeer peer(EchoServer(port), port);
    CEndpoint client(CONN_TYPE_UDP);
    REQUIRE(client.Connect(Loopback(port)) == RV_OK);
    CConnection& connection = client.AwaitConnection();
    CHECK(connection.Send("one") == RV_OK);
    RunOnNetworkThread([] {});
    CHECK(connection.Send("two") == RV_ERROR_PARTIAL_DATA);

    isFull = false;
    REQUIRE(PumpUntil([&] { return connection.sends == 1; }));
    CHECK(connection.Send("two") == RV_OK);
    CHECK(connection.AwaitReceived(6) == "onetwo");
}

TEST_CASE("an unreachable peer ends its own connection and no other, and an oversized datagram ends none") {
    static decltype(&recvfrom) realReceive;
    CImportHook hook("Ravlin.dll", "recvfrom", realReceive,
                     [](SOCKET aSocket, char* aBuffer, int aSize, int aFlags, sockaddr* aFrom, int* aFromSize)
                         WINAPI {
                             // This is how Windows reports an ICMP error, which Wine keeps from unconnected
                             // sockets, and a datagram longer than the buffer, which loopback cannot carry.
                             const int count = realReceive(aSocket, aBuffer, aSize, aFlags, aFrom, aFromSize);
                             const std::string_view word(aBuffer, count == 4 ? 4 : 0);
                             if (word != "icmp" && word != "huge")
                                 return count;
                             WSASetLastError(word == "icmp" ? WSAECONNRESET : WSAEMSGSIZE);
                             return SOCKET_ERROR;
                         });

    const int port = NextPort();
    CEndpoint server(CONN_TYPE_UDP);
    REQUIRE(server.Listen(port) == RV_OK);
    RunOnHost("udp_peer.py tell " + std::to_string(port) + " gone icmp");
    CHECK(server.AwaitConnection(0).AwaitDisconnect() == RV_ERROR_NETWORK_SOCKET_ERROR);
    RunOnHost("udp_peer.py tell " + std::to_string(port) + " next huge after");
    CConnection& next = server.AwaitConnection(1);
    CHECK(next.AwaitReceived(9) == "nextafter");
    CHECK(next.disconnects == 0);
    CHECK(Contains(ReadLog(), "CUdpPort::OnInput, datagram too large, dropped."));
}
