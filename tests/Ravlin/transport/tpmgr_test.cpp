#include "tests/Ravlin/transport/roads.h"
#include "tests/support/rawsocket.h"

using namespace test;

namespace {

struct CWitnessMsg : IMsg {
    int OnMsgHandled() override {
        ranOn = GetCurrentThreadId();
        return RV_OK;
    }
    void OnDelete() override { ++releases; }

    std::atomic<DWORD> ranOn{0};
    std::atomic<int> releases{0};
};

DWORD LoadOf(CThreadWrapper* aThread) {
    DWORD load = 0;
    CHECK(CTPMgr::Instance()->GetThreadLoad(aThread->GetId(), load) == RV_OK);
    return load;
}

// Makes each of two threads call at the same moment, and gives both results.
std::array<int, 2> AtOnce(const std::array<CThreadWrapper*, 2>& aThreads,
                          const std::array<std::function<int()>, 2>& aCalls) {
    std::atomic<int> arrived{0};
    std::array<std::atomic<int>, 2> results{-1, -1};
    for (size_t i = 0; i < 2; ++i) {
        PostCall(aThreads[i], [&, i] {
            ++arrived;
            while (arrived < 2)
                Sleep(1);
            results[i] = aCalls[i]();
        });
    }
    // Two threads that wait for each other never end.
    REQUIRE(WaitUntil([&] { return results[0] != -1 && results[1] != -1; }, std::chrono::seconds(10)));
    return {results[0], results[1]};
}

} // namespace

TEST_CASE("types that name nothing are refused") {
    StartRavlin();
    IConnector* connector = nullptr;
    IAcceptor* acceptor = nullptr;
    for (const DWORD type : {0, 3, 4, 0x10004, 0x10020, 0x20001, 0x40001}) {
        CAPTURE(type);
        CHECK(CTPMgr::Instance()->Connect(type, connector) == RV_ERROR_INVALID_ARG);
        CHECK(CTPMgr::Instance()->Listen(type, acceptor) == RV_ERROR_INVALID_ARG);
    }
    CHECK(CTPMgr::Instance()->Listen(CONN_TYPE_PROXY, acceptor) == RV_ERROR_INVALID_ARG);
    CHECK(CTPMgr::Instance()->Listen(CONN_TYPE_DETECT, acceptor) == RV_ERROR_INVALID_ARG);
    CHECK(connector == nullptr);
    CHECK(acceptor == nullptr);
}

TEST_CASE("a transport that waits for room moves to another thread with its load, and goes on there") {
    CThreadWrapper* const from = Roads()[1].caller;
    CThreadWrapper* const to = StartRavlin().GetDefaultNetworkThread();
    const std::string bytes = RandomBytes(4 << 20);

    for (CThreadWrapper* mover : {from, StartRavlin().GetMainThread()}) {
        const int port = NextPort();
        CRawListener listener(port);
        CEndpoint endpoint(CONN_TYPE_TCP, from);
        REQUIRE(endpoint.Connect(Loopback(port)) == RV_OK);
        CRawConnection peer = listener.Accept();
        CConnection& connection = endpoint.AwaitConnection();
        connection.Stream(bytes);
        CHECK(LoadOf(from) == 1);

        CWitnessMsg msg;
        CHECK(RunOn(mover, [&] {
                  return CTPMgr::Instance()->Rebind(*connection.transport, to->GetId(), &msg);
              }) == RV_OK);
        connection.thread = to;
        CHECK(PumpUntil([&] { return msg.releases == 1; }));
        CHECK(msg.ranOn == to->GetId());
        CHECK(LoadOf(from) == 0);
        CHECK(LoadOf(to) == 1);

        DWORD idlest = 0;
        CTPMgr::Instance()->GetThreadOfLeastLoad(idlest);
        CHECK(idlest == from->GetId());

        connection.strayCallbacks = 0;
        CHECK(bool(peer.Read(bytes.size()) == bytes));
        peer.Send("moved");
        CHECK(connection.AwaitReceived(5) == "moved");
        CHECK(connection.strayCallbacks == 0);
    }
}

TEST_CASE("a move that fails releases its message unrun, and one that is needless leaves it alone") {
    const int port = NextPort();
    CRawListener listener(port);
    CThreadWrapper* const home = Roads()[1].caller;
    CEndpoint plain(CONN_TYPE_TCP, home);
    CEndpoint proxied;
    REQUIRE(plain.Connect(Loopback(port)) == RV_OK);
    REQUIRE(proxied.Connect(Loopback(port)) == RV_OK);

    CWitnessMsg msg;
    const auto rebind = [&](CConnection& aConnection, DWORD aThreadId) {
        return aConnection.Run(
            [&] { return CTPMgr::Instance()->Rebind(*aConnection.transport, aThreadId, &msg); });
    };
    CConnection& connection = plain.AwaitConnection();
    CHECK(rebind(connection, home->GetId()) == RV_OK);
    CHECK(msg.releases == 0);

    CHECK(rebind(connection, GetCurrentThreadId()) == RV_ERROR_NOT_FOUND);
    CHECK(rebind(proxied.AwaitConnection(), home->GetId()) == RV_ERROR_INVALID_ARG);
    connection.Run([&] { connection.transport->Disconnect(RV_OK); });
    CHECK(rebind(connection, home->GetId()) == RV_ERROR_NOT_AVAILABLE);
    CHECK(msg.releases == 3);
    CHECK(msg.ranOn == 0);
}

TEST_CASE(
    "two network threads that move or restart each other's objects crosswise never wait for each other") {
    const std::array<CThreadWrapper*, 2> threads{NetworkThreads()[0], NetworkThreads()[1]};
    const int port = NextPort();
    CRawListener listener(port);
    std::array<std::unique_ptr<CEndpoint>, 2> endpoints;
    std::vector<CRawConnection> peers;
    for (size_t i = 0; i < 2; ++i) {
        endpoints[i] = std::make_unique<CEndpoint>(CONN_TYPE_TCP, threads[i]);
        REQUIRE(endpoints[i]->Connect(Loopback(port)) == RV_OK);
        peers.push_back(listener.Accept());
    }
    const std::array<CConnection*, 2> connections{&endpoints[0]->AwaitConnection(),
                                                  &endpoints[1]->AwaitConnection()};
    // A UDP transport cannot refuse such a move itself.
    std::array<std::unique_ptr<CEndpoint>, 2> datagramEndpoints;
    for (size_t i = 0; i < 2; ++i) {
        datagramEndpoints[i] = std::make_unique<CEndpoint>(CONN_TYPE_UDP, threads[i]);
        REQUIRE(datagramEndpoints[i]->Connect(Loopback(port)) == RV_OK);
    }
    const std::array<CConnection*, 2> datagrams{&datagramEndpoints[0]->AwaitConnection(),
                                                &datagramEndpoints[1]->AwaitConnection()};
    const auto moveOther = [&](const std::array<CConnection*, 2>& aConnections, size_t aMover) {
        return [&, aMover] {
            return CTPMgr::Instance()->Rebind(*aConnections[1 - aMover]->transport, threads[aMover]->GetId());
        };
    };
    for (const auto* moved : {&connections, &datagrams}) {
        for (const int rv : AtOnce(threads, {moveOther(*moved, 0), moveOther(*moved, 1)}))
            CHECK(rv == RV_ERROR_THREAD_NOT_MATCH);
    }
    const auto setOptionOther = [&](size_t aMover) {
        return [&, aMover] {
            CTransportBindParam param(threads[aMover]);
            return connections[1 - aMover]->transport->SetOption(TP_OPT_BIND_THREAD, &param);
        };
    };
    CHECK(AtOnce(threads, {setOptionOther(0), setOptionOther(1)}) ==
          std::array{RV_ERROR_THREAD_NOT_MATCH, RV_ERROR_THREAD_NOT_MATCH});
    for (size_t i = 0; i < 2; ++i) {
        peers[i].Send("still");
        CHECK(connections[i]->AwaitReceived(5) == "still");
        CHECK(connections[i]->Run([&] {
            DWORD thread = 0;
            connections[i]->transport->GetOption(TP_OPT_BIND_THREAD, &thread);
            return thread;
        }) == threads[i]->GetId());
    }

    // An acceptor that last listened on the other thread, stopped from here: the other thread is busy, so
    // both stops are still under way when each thread restarts the other's acceptor.
    std::array<std::unique_ptr<CEndpoint>, 2> servers;
    const int firstPort = NextPort();
    NextPort();
    for (size_t i = 0; i < 2; ++i) {
        servers[i] = std::make_unique<CEndpoint>(CONN_TYPE_TCP, threads[i]);
        REQUIRE(servers[i]->Listen(firstPort + static_cast<int>(i)) == RV_OK);
    }
    const auto restartOther = [&](size_t aStarter) {
        CEndpoint& other = *servers[1 - aStarter];
        return other.acceptor->StartListen(&other, Loopback(firstPort + static_cast<int>(1 - aStarter)));
    };
    // Neither thread handles a message until both have restarted.
    std::atomic<int> stopped{0}, restarted{0};
    const auto meet = [](std::atomic<int>& aCount) {
        ++aCount;
        while (aCount < 2)
            Sleep(1);
    };
    const auto stopAndRestartOther = [&](size_t aStarter) {
        return [&, aStarter] {
            int rv = servers[1 - aStarter]->acceptor->StopListen(RV_OK);
            meet(stopped);
            rv = rv == RV_OK ? restartOther(aStarter) : rv;
            meet(restarted);
            return rv;
        };
    };
    for (const int rv : AtOnce(threads, {stopAndRestartOther(0), stopAndRestartOther(1)}))
        CHECK(rv == RV_ERROR_THREAD_NOT_MATCH);
    for (CThreadWrapper* thread : threads)
        RunOn(thread, [] {});
    // Once they are done, each may.
    for (const int rv : AtOnce(threads, {[&] { return restartOther(0); }, [&] { return restartOther(1); }}))
        CHECK(rv == RV_OK);
    for (size_t i = 0; i < 2; ++i) {
        CRawConnection caller = CRawConnection::To(firstPort + static_cast<int>(i));
        CHECK(servers[i]->AwaitResult() == RV_OK);
    }
}

TEST_CASE("groups are placed only from a network thread, and a failure is passed on") {
    StartRavlin();
    CTPMgr& manager = *CTPMgr::Instance();
    DWORD first = 0;
    DWORD second = 0;
    CHECK(manager.GetThreadOfLeastLeadWithGroupID("room", first) == RV_ERROR_INVALID_STATE);
    CHECK(manager.ResetGroupIDWithThread("room") == RV_ERROR_INVALID_STATE);
    CHECK(RunOnNetworkThread([&] { return manager.GetThreadOfLeastLeadWithGroupID("", first); }) ==
          RV_ERROR_FAILURE);

    for (DWORD* thread : {&first, &second})
        CHECK(RunOnNetworkThread([&] { return manager.GetThreadOfLeastLeadWithGroupID("room", *thread); }) ==
              RV_OK);
    CHECK(first == second);
    for (int i = 0; i < 2; ++i)
        CHECK(RunOnNetworkThread([&] { return manager.ResetGroupIDWithThread("room"); }) == RV_OK);
    CHECK(PumpUntil([] { return TotalLoad() == 0; }));
}

TEST_CASE("a connection without a group is accepted and counted like any other") {
    const int port = NextPort();
    CEndpoint endpoint;
    REQUIRE(endpoint.Listen(port, LB_GROUP) == RV_OK);
    CRawConnection peer = CRawConnection::To(port);
    CConnection& connection = endpoint.AwaitConnection();
    CHECK(TotalLoad() == 1);
    peer.Close();
    connection.AwaitDisconnect();
    CHECK(TotalLoad() == 0);
}

TEST_CASE("the machine's addresses are appended to the list") {
    StartRavlin();
    std::vector<CStringWrapper> addresses{"kept"};
    CHECK(CTPMgr::Instance()->GetLocalIPList(addresses) == RV_OK);
    REQUIRE(addresses.size() > 1);
    CHECK(addresses[0] == "kept");
    CHECK(addresses[1].rfind("127.", 0) == 0);
}
