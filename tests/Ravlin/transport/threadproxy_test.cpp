#include "Ravlin/core/netthreadmgr.h"
#include "Ravlin/transport/gracefulclose.h"
#include "Ravlin/transport/threadproxyacceptor.h"
#include "Ravlin/transport/threadproxyconnector.h"
#include "tests/Ravlin/transport/roads.h"
#include "tests/support/rawsocket.h"

#include <deque>

using namespace test;

namespace {

constexpr int kStillOpen = -1;

// Lives on the test's stack, so that its references can be counted to the end.
template <class Script>
struct CCountedT final : Script {
    ~CCountedT() override {
        CHECK(PumpUntil([this] { return references == 0; }));
    }

    DWORD AddReference() override { return ++references; }
    DWORD ReleaseReference() override { return --references; }

    std::atomic<DWORD> references{0};
};

// The test reads and writes it on the network thread, or after having waited for that thread.
struct CScriptedTransport : ITransport {
    int OpenWithSink(ITransportSink* aSink) override {
        sink = aSink;
        return openResult;
    }
    ITransportSink* GetSink() override { return sink; }
    int SendData(CDataPackage& aData) override { return SendDataByUDP(aData, 0, 0); }

    int SendDataByUDP(CDataPackage& aData, int aMode, int) override {
        const int rv = sendResults.empty() ? RV_OK : sendResults.front();
        if (!sendResults.empty())
            sendResults.pop_front();
        if (rv == RV_OK)
            sent += aData.FlattenPackage() + (aMode == UDP_SEND_RELIABLE ? "! " : " ");
        return rv;
    }

    int SetOption(DWORD aCommand, void* aArg) override {
        if (aCommand != TP_OPT_BIND_THREAD)
            return GetOption(aCommand, aArg);
        return bindResult;
    }

    int GetOption(DWORD, void*) override {
        optionThread = GetCurrentThreadId();
        return RV_OK;
    }

    int Disconnect(int aReason) override {
        int open = kStillOpen;
        closedWith.compare_exchange_strong(open, aReason);
        return RV_OK;
    }

    ITransportSink* sink = nullptr;
    int openResult = RV_OK;
    int bindResult = RV_OK;
    std::deque<int> sendResults;
    std::string sent;
    DWORD optionThread = 0;
    std::atomic<int> closedWith{kStillOpen};
};

struct CScriptedConnector : IConnector {
    int AsyncConnect(IAcceptorConnectorSink* aSink, const CNetAddress&, CTimeValueWrapper*,
                     const std::string&, const CNetAddress*) override {
        sink = aSink;
        return startResult;
    }
    int CancelConnect() override { return RV_OK; }

    IAcceptorConnectorSink* sink = nullptr;
    int startResult = RV_OK;
};

struct CScriptedAcceptor : IAcceptor {
    int StartListen(IAcceptorConnectorSink* aSink, const CNetAddress&) override {
        sink = aSink;
        return RV_OK;
    }
    int StopListen(int) override { return RV_OK; }

    IAcceptorConnectorSink* sink = nullptr;
};

// A user on the main thread, with proxies around scripted objects.
struct Fixture {
    void StartConnect(DWORD aType, ThreadStrategy aStrategy = TS_CALLER_THREAD) {
        user.connector = new CThreadProxyConnector(&connector, aStrategy, aType);
        REQUIRE(user.Connect(Loopback(1)) == RV_OK);
    }

    void StartListen(ThreadStrategy aStrategy, LBStrategy aBalance = LB_CURRENT_THREAD) {
        user.acceptor = new CThreadProxyAcceptor(&acceptor, CONN_TYPE_TCP, aStrategy, aBalance);
        REQUIRE(user.Listen(1) == RV_OK);
    }

    void Indicate() {
        (connector.sink ? connector.sink : acceptor.sink)->OnConnectIndication(RV_OK, &inner, nullptr);
    }

    CConnection& Connect(DWORD aType) {
        StartConnect(aType);
        RunOnNetworkThread([this] { Indicate(); });
        return user.AwaitConnection();
    }

    std::string Sent() {
        return RunOnNetworkThread([this] { return inner.sent; });
    }

    void MakeRoom() {
        RunOnNetworkThread([this] { inner.sink->OnSend(&inner); });
    }

    CCountedT<CScriptedTransport> inner;
    CCountedT<CScriptedConnector> connector;
    CCountedT<CScriptedAcceptor> acceptor;
    CEndpoint user;
    CThreadWrapper* const network = StartRavlin().GetDefaultNetworkThread();
};

} // namespace

TEST_CASE_FIXTURE(Fixture, "parked packages go out in order with their modes, and one OnSend follows") {
    CConnection& connection = Connect(CONN_TYPE_UDP_TP);
    {
        CHeldThread held(network);
        inner.sendResults = {RV_OK, RV_ERROR_PARTIAL_DATA, RV_OK, RV_ERROR_INVALID_ARG,
                             RV_ERROR_PARTIAL_DATA};
        for (const auto& [text, mode] : {std::pair{"a", 0}, {"b", 3}, {"refused", 3}, {"c", 3}, {"d", 0}})
            CHECK(connection.Send(text, mode) == RV_OK);
    }
    CHECK(PumpUntil([&] { return connection.sends > 0; }));
    CHECK(Sent() == "a b! c! d ");
    CHECK(connection.sends == 1);
}

TEST_CASE_FIXTURE(Fixture, "a refused package does not block the proxy, a broken socket does until the end") {
    CConnection& connection = Connect(CONN_TYPE_TCP);
    inner.sendResults = {RV_ERROR_NOT_IMPLEMENTED, RV_OK, RV_ERROR_NETWORK_SOCKET_ERROR};
    for (const char* text : {"refused", "sent", "broken"}) {
        CHECK(connection.Send(text) == RV_OK);
        Sent();
    }
    CHECK(connection.Send("blocked") == RV_ERROR_PARTIAL_DATA);
    CHECK(Sent() == "sent ");

    RunOnNetworkThread([&] { inner.sink->OnDisconnect(RV_ERROR_NETWORK_SOCKET_ERROR, &inner); });
    CHECK(connection.AwaitDisconnect() == RV_ERROR_NETWORK_SOCKET_ERROR);
}

TEST_CASE_FIXTURE(Fixture, "the network thread may send through the proxy too") {
    CConnection& connection = Connect(CONN_TYPE_TCP);
    const auto send = [&](std::string_view aText) {
        CDataPackage package(aText);
        return RunOnNetworkThread([&] { return connection.transport->SendData(package); });
    };
    inner.sendResults = {RV_ERROR_INVALID_ARG, RV_ERROR_PARTIAL_DATA};
    CHECK(send("refused") == RV_ERROR_INVALID_ARG);
    CHECK(send("parked") == RV_OK);
    CHECK(send("blocked") == RV_ERROR_PARTIAL_DATA);

    int anything = 1;
    CHECK(connection.transport->SetOption(TP_OPT_TRANSPORT_FORCE_SEND, &anything) == RV_OK);
    CHECK(send("forced") == RV_OK);
    MakeRoom();
    CHECK(Sent() == "parked forced ");
}

TEST_CASE_FIXTURE(Fixture, "only a graceful disconnect waits for queued and parked data") {
    int reason = RV_OK;
    SUBCASE("graceful") {}
    SUBCASE("at once") {
        reason = RV_ERROR_FAILURE;
    }

    CConnection& connection = Connect(CONN_TYPE_TCP);
    inner.sendResults = {RV_ERROR_PARTIAL_DATA, RV_ERROR_PARTIAL_DATA};
    {
        CHeldThread held(network);
        CHECK(connection.Send("a") == RV_OK);
        CHECK(connection.Send("b") == RV_OK);
        connection.Close(reason);
    }
    CHECK(PumpUntil([&] { return inner.closedWith == reason; }));
    CHECK(Sent() == (reason == RV_OK ? "a b " : ""));
}

TEST_CASE("the unsent bytes of a transport's owner go out before the close") {
    const std::string bytes = RandomBytes(8 << 20);
    for (const Road& road : {Roads()[0], Roads()[1]}) {
        INFO(road.name);
        const int port = NextPort();
        CRawListener listener(port);
        CEndpoint endpoint(CONN_TYPE_TCP, road.caller, road.strategy);
        REQUIRE(endpoint.Connect(Loopback(port)) == RV_OK);
        CConnection& connection = endpoint.AwaitConnection();

        CDataPackage first(std::string_view(bytes).substr(0, bytes.size() - 4));
        CDataPackage second(std::string_view(bytes).substr(bytes.size() - 4));
        if (connection.Run([&] { return connection.transport->SendData(first); }) == RV_OK)
            first.AdvancePackageReadPtr(first.GetPackageLength());
        first.Append(&second);
        RunOnNetworkThread([] {});
        connection.Run([&] {
            DisconnectAfterSending(*connection.transport, CPackagePtr(first.DuplicatePackage()));
            connection.transport.Reset();
        });

        CHECK(bool(listener.Accept().ReadToClose() == bytes));
        CHECK(connection.strayCallbacks == 0);
    }
}

TEST_CASE_FIXTURE(Fixture, "options reach the inner transport on its own thread, and not after it has gone") {
    CConnection& connection = Connect(CONN_TYPE_TCP);
    int value = 0;
    for (const auto option : {&ITransport::GetOption, &ITransport::SetOption}) {
        inner.optionThread = 0;
        CHECK((*connection.transport.*option)(TP_OPT_TRANSPORT_RCVBUF, &value) == RV_OK);
        CHECK(inner.optionThread == network->GetId());
    }

    PostCall(network, [&] {
        Sleep(50);
        inner.sink->OnDisconnect(RV_ERROR_NETWORK_SOCKET_ERROR, &inner);
    });
    CHECK(connection.transport->GetOption(TP_OPT_TRANSPORT_RCVBUF, &value) == RV_ERROR_NOT_AVAILABLE);
}

TEST_CASE_FIXTURE(Fixture, "a connection that completes just after the user stopped is disconnected") {
    for (const ThreadStrategy strategy : {TS_CALLER_THREAD, TS_NETWORK_THREAD}) {
        for (const bool listens : {false, true}) {
            INFO("strategy ", strategy, ", listens: ", listens);
            connector.sink = nullptr;
            inner.closedWith = kStillOpen;
            listens ? StartListen(strategy) : StartConnect(CONN_TYPE_TCP, strategy);
            {
                CHeldThread held(network, [this] { Indicate(); });
                user.Stop();
            }
            CHECK(PumpUntil([&] { return inner.references == 0; }));
            CHECK(inner.closedWith == RV_ERROR_NOT_INITIALIZED);
        }
    }
    CHECK(user.Results().empty());
}

TEST_CASE_FIXTURE(Fixture, "a transport that cannot be opened or moved is closed and released") {
    std::vector<int> results;
    SUBCASE("connected") {
        inner.openResult = RV_ERROR_UNEXPECTED;
        results = {RV_ERROR_UNEXPECTED};
        StartConnect(CONN_TYPE_TCP);
    }
    SUBCASE("accepted") {
        inner.openResult = RV_ERROR_UNEXPECTED;
        StartListen(TS_CALLER_THREAD);
    }
    SUBCASE("moved for a user on the main thread") {
        inner.bindResult = RV_ERROR_UNEXPECTED;
        StartListen(TS_CALLER_THREAD, LB_LEAST_LOAD);
    }
    SUBCASE("moved for a user on the network threads") {
        inner.bindResult = RV_ERROR_UNEXPECTED;
        StartListen(TS_NETWORK_THREAD, LB_LEAST_LOAD);
    }

    // With a load on the listening thread, the balancer picks another.
    CNetworkThreadManager::Instance()->IncreaseThreadLoad(network->GetId(), LB_CURRENT_THREAD, {}, false);
    RunOnNetworkThread([this] { Indicate(); });
    CNetworkThreadManager::Instance()->DecreaseThreadLoad(network->GetId(), LB_CURRENT_THREAD, false, {});

    CHECK(inner.closedWith == RV_ERROR_UNEXPECTED);
    CHECK(inner.references == 0);
    PumpFor(50ms);
    CHECK(PumpUntil([&] { return user.Results() == results; }));
}

TEST_CASE("a connector that refuses to start is heard of exactly once") {
    for (const Road& road : Roads()) {
        for (const int seconds : {0, 60}) {
            INFO(road.name, ", time limit ", seconds);
            CCountedT<CScriptedConnector> connector;
            connector.startResult = RV_ERROR_INVALID_ARG;
            CEndpoint user(CONN_TYPE_TCP, road.caller);
            user.connector = new CThreadProxyConnector(&connector, road.strategy, CONN_TYPE_TCP);

            const int rv = user.Connect(Loopback(1), CTimeValueWrapper(seconds));
            CHECK((rv == RV_OK ? user.AwaitResult() : rv) == RV_ERROR_INVALID_ARG);
            PumpFor(50ms);
            CHECK(user.Results().size() == (rv == RV_OK ? 1 : 0));
        }
    }
}
