#include "tests/Ravlin/transport/roads.h"
#include "tests/support/rawsocket.h"

#include <malloc.h>

using namespace test;

namespace {

long CountHeapBlocks() {
    const auto heap = reinterpret_cast<HANDLE>(_get_heap_handle());
    long count = 0;
    PROCESS_HEAP_ENTRY entry{};
    HeapLock(heap);
    while (HeapWalk(heap, &entry))
        count += (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0;
    HeapUnlock(heap);
    return count;
}

// Sockets that still belong to a process, and lead to or from the port.
bool HasSockets(int aPort) {
    const std::string port = std::to_string(aPort);
    return Contains(RunOnHost("ss -tanpH sport = :" + port + " or dport = :" + port), "users:");
}

// Makes connections, several at a time. Each sends a byte, which the acceptor's side answers before it
// closes.
class CCycles final : IAcceptorConnectorSink, ITransportSink {
public:
    CCycles(const Road& aRoad, int aPort) : m_strategy(aRoad.strategy), m_address(Loopback(aPort)) {}

    int Listen() {
        CTPMgr::Instance()->Listen(CONN_TYPE_TCP, m_acceptor.Receive(), m_strategy, LB_LEAST_LOAD);
        return m_acceptor->StartListen(this, m_address);
    }

    void Run(CThreadWrapper* aThread, int aCount) {
        m_unstarted = m_unfinished = aCount;
        for (int i = 0; i < 10; ++i)
            RunOn(aThread, [this] { Connect(); });
        REQUIRE(PumpUntil([this] { return m_unfinished == 0; }, 4 * kPatience));
    }

private:
    void Connect() {
        if (--m_unstarted < 0)
            return;
        IConnector* connector = nullptr;
        CTPMgr::Instance()->Connect(CONN_TYPE_TCP, connector, m_strategy);
        CTimeValueWrapper limit(60);
        connector->AsyncConnect(this, m_address, &limit);
    }

    void OnConnectIndication(int, ITransport* aTransport, IAcceptorConnectorId* aSource) override {
        if (!aTransport)
            return;
        aTransport->AddReference();
        aTransport->OpenWithSink(this);
        if (aSource->IsConnector()) {
            aSource->ReleaseReference();
            CDataPackage byte("x");
            aTransport->SendData(byte);
        }
    }

    void OnReceive(CDataPackage& aData, ITransport* aTransport) override {
        if (aData.FlattenPackage() != "x")
            return;
        CDataPackage answer("y");
        aTransport->SendData(answer);
        aTransport->Disconnect(RV_OK);
        aTransport->ReleaseReference();
    }

    void OnSend(ITransport*) override {}

    void OnDisconnect(int, ITransport* aTransport) override {
        aTransport->ReleaseReference();
        Connect();
        --m_unfinished;
    }

    const ThreadStrategy m_strategy;
    const CNetAddress m_address;
    CSmartPointerT<IAcceptor> m_acceptor;
    std::atomic<int> m_unstarted{0};
    std::atomic<int> m_unfinished{0};
};

} // namespace

TEST_CASE("a thousand connections leave no socket, load or object behind") {
    for (const Road& road : {Roads()[0], Roads()[1]}) {
        INFO(road.name);
        const int port = NextPort();
        long blocksBefore = 0;
        {
            CCycles cycles(road, port);
            REQUIRE(RunOn(road.caller, [&] { return cycles.Listen(); }) == RV_OK);
            REQUIRE(HasSockets(port));

            // The first ones fill the list in which the checking heap holds freed blocks back.
            cycles.Run(road.caller, 100);
            blocksBefore = CountHeapBlocks();
            cycles.Run(road.caller, 1000);
        }
        CHECK(PumpUntil([&] { return !HasSockets(port); }, 10s));
        CHECK(TotalLoad() == 0);
        CHECK(PumpUntil([&] { return CountHeapBlocks() < blocksBefore + 100; }));
    }
}

TEST_CASE("a sink may disconnect or just release inside each callback, and hears nothing more") {
    WriteFile("flood", RandomBytes(4 << 20));
    const struct {
        std::string name;
        CConnection::Reaction CConnection::*callback;
        std::string peerSteps;
    } places[] = {{"the indication", nullptr, "send:flood"},
                  {"OnReceive", &CConnection::onReceive, "send:flood"},
                  {"OnSend", &CConnection::onSend, "chatter read:0:/dev/null"},
                  {"OnDisconnect", &CConnection::onDisconnect, ""}};

    for (const Road& road : {Roads()[0], Roads()[1]}) {
        for (const auto& place : places) {
            for (const bool disconnects : {true, false}) {
                INFO(road.name, ", in ", place.name, ", disconnects: ", disconnects);
                const int port = NextPort();
                CPeer peer(TcpPeer("listen", port, place.peerSteps + " 2>/dev/null"), port);
                CEndpoint endpoint(CONN_TYPE_TCP, road.caller, road.strategy);
                std::atomic<int> quits{0};
                const auto quit = [&](CConnection& aConnection) {
                    if (disconnects)
                        aConnection.Close(RV_ERROR_FAILURE);
                    aConnection.transport.Reset();
                    ++quits;
                };
                endpoint.onConnection = [&](CConnection& aConnection) {
                    endpoint.connector.Reset();
                    if (!place.callback)
                        return quit(aConnection);
                    aConnection.*place.callback = quit;
                    if (place.callback == &CConnection::onSend) {
                        // Paced, so that the main thread too is refused before it has handed over everything.
                        for (const std::string block(1 << 20, 'x'); aConnection.Send(block) == RV_OK;)
                            Sleep(1);
                    }
                };
                REQUIRE(endpoint.Connect(Loopback(port)) == RV_OK);

                peer.Wait();
                CHECK(PumpUntil([&] { return quits > 0 && TotalLoad() == 0; }));
                CHECK(quits == 1);
                CHECK(endpoint.AwaitConnection().strayCallbacks == 0);
            }
        }
    }
}

TEST_CASE("an acceptor may be released inside its indication") {
    for (const DWORD type : {CONN_TYPE_TCP, CONN_TYPE_UDP}) {
        for (const Road& road : Roads()) {
            INFO(road.name, ", type ", type);
            const int port = NextPort();
            CEndpoint server(type, road.caller, road.strategy);
            server.onConnection = [&](CConnection&) { server.acceptor.Reset(); };
            REQUIRE(server.Listen(port) == RV_OK);
            CEndpoint client(type);
            REQUIRE(client.Connect(Loopback(port)) == RV_OK);
            client.AwaitConnection().Send("knock");
            server.AwaitConnection();
            CHECK(PumpUntil([&] { return !Contains(RunOnHost("ss -tulnH"), ":" + std::to_string(port)); }));
        }
    }
}

TEST_CASE("a task thread without timers can use a connection to its end") {
    const std::string bytes = RandomBytes(1 << 20);
    WriteFile("answer", bytes);
    const int port = NextPort();
    CPeer peer(TcpPeer("listen", port, "read:4:/dev/null send:answer"), port);
    CTaskThread task(false);
    CEndpoint endpoint(CONN_TYPE_TCP, task);
    REQUIRE(endpoint.Connect(Loopback(port), CTimeValueWrapper(60)) == RV_OK);

    CConnection& connection = endpoint.AwaitConnection();
    CHECK(connection.thread.load() == task);
    CHECK(connection.Send("ping") == RV_OK);
    connection.AwaitDisconnect();
    CHECK(bool(connection.Received() == bytes));
    CHECK(connection.strayCallbacks == 0);
}

TEST_CASE("a task thread that goes while it holds a connection, an acceptor and a connector is not touched") {
    struct CUser final : IAcceptorConnectorSink, ITransportSink {
        void OnConnectIndication(int aResult, ITransport* aTransport, IAcceptorConnectorId*) override {
            if (aResult == RV_OK && !transport) {
                transport = aTransport;
                transport->OpenWithSink(this);
            }
            ++calls;
        }
        void OnReceive(CDataPackage&, ITransport*) override { ++calls; }
        void OnSend(ITransport*) override { ++calls; }
        void OnDisconnect(int, ITransport*) override { ++calls; }

        CSmartPointerT<IConnector> connector;
        CSmartPointerT<IAcceptor> acceptor;
        CSmartPointerT<ITransport> transport;
        std::atomic<int> calls{0};
    } user;

    const int connectPort = NextPort();
    const int listenPort = NextPort();
    CRawListener listener(connectPort);
    CThreadWrapper* task = nullptr;
    REQUIRE(StartRavlin().CreateTaskThread(task) == RV_OK);
    REQUIRE(RunOn(task, [&] {
                return CTPMgr::Instance()->Connect(CONN_TYPE_TCP, user.connector.Receive()) |
                       user.connector->AsyncConnect(&user, Loopback(connectPort)) |
                       CTPMgr::Instance()->Listen(CONN_TYPE_TCP, user.acceptor.Receive()) |
                       user.acceptor->StartListen(&user, Loopback(listenPort));
            }) == RV_OK);
    CRawConnection peer = listener.Accept();
    REQUIRE(WaitUntil([&] { return user.calls == 1; }));
    task->Stop();
    REQUIRE(task->Join(kPatience.count()) == RV_OK);
    task->Destory(RV_OK);

    peer.Send("unheard");
    CRawConnection caller = CRawConnection::To(listenPort);
    CHECK(caller.ReadToClose().empty());
    for (CThreadWrapper* thread : NetworkThreads())
        RunOn(thread, [] {});
    user.connector.Reset();
    user.acceptor.Reset();
    user.transport.Reset();
    CHECK(peer.ReadToClose().empty());
    CHECK(user.calls == 1);
}

// The program's exit status is the check, so this case comes last.
TEST_CASE("the program may end with data under way to released and to open connections") {
    const int port = NextPort();
    auto* server = new CEndpoint;
    auto* client = new CEndpoint(CONN_TYPE_TCP, Roads()[1].caller);
    REQUIRE(server->Listen(port, LB_LEAST_LOAD) == RV_OK);
    for (size_t i = 0; i < 2; ++i) {
        REQUIRE(client->Connect(Loopback(port)) == RV_OK);
        client->AwaitConnection(i);
        server->AwaitConnection(i);
    }
    for (size_t i = 0; i < 2; ++i)
        client->AwaitConnection(i).Stream(RandomBytes(8 << 20));
    REQUIRE(WaitUntil([] { return StartRavlin().GetMainThread()->GetMsgQueue()->GetPendingNum() > 10; }));
    server->AwaitConnection(0).Close(RV_OK);
}
