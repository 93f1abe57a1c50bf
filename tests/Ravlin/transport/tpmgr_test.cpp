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
