#pragma once

#include "Ravlin/ravlin.h"
#include "tests/support/ravlin.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Our side of a connection of any type. The callbacks may run on any thread; the test reads what they wrote
// down from the main thread.
namespace test {

inline CNetAddress Loopback(int aPort) {
    return CNetAddress("127.0.0.1", static_cast<WORD>(aPort));
}

// The sum of all network threads' loads.
inline DWORD TotalLoad() {
    DWORD total = 0;
    for (CThreadWrapper* thread : NetworkThreads()) {
        DWORD load = 0;
        CTPMgr::Instance()->GetThreadLoad(thread->GetId(), load);
        total += load;
    }
    return total;
}

// Holds a transport and is its sink.
class CConnection : public ITransportSink {
public:
    using Reaction = std::function<void(CConnection&)>;

    explicit CConnection(ITransport* aTransport) : transport(aTransport) { transport->OpenWithSink(this); }
    ~CConnection() override { Close(RV_OK); }

    // Runs a callable on the transport's thread, and gives its result.
    template <typename Call>
    auto Run(Call aCall) {
        return thread.load()->IsCurrent() ? aCall() : RunOn(thread, aCall);
    }

    int Send(std::string_view aBytes, int aMode = UDP_SEND_UNRELIABLE) {
        return Run([&] {
            CDataPackage package(aBytes);
            return aMode ? transport->SendDataByUDP(package, aMode, -1) : transport->SendData(package);
        });
    }

    // Sends in the background, in chained packages of mixed sizes, as fast as the flow control allows.
    void Stream(std::string aBytes) {
        Run([&] {
            m_outgoing = std::move(aBytes);
            isStreaming = true;
            ContinueStream();
        });
    }

    // Disconnects and releases.
    void Close(int aReason) {
        Run([&] {
            if (transport)
                transport->Disconnect(aReason);
            transport.Reset();
        });
    }

    std::string Received() const {
        CMutexGuardT guard(m_mutex);
        return m_received;
    }

    // Waits for at least that many bytes in all, and gives all that came.
    std::string AwaitReceived(size_t aSize) const {
        CHECK(PumpUntil([&] { return receivedSize >= aSize || disconnects > 0; }));
        return Received();
    }

    // Gives the reason.
    int AwaitDisconnect() const {
        REQUIRE(PumpUntil([&] { return disconnects > 0; }));
        return reason;
    }

    void OnReceive(CDataPackage& aData, ITransport* aTransport) override {
        const std::string bytes = aData.FlattenPackage();
        {
            CMutexGuardT guard(m_mutex);
            m_received += bytes;
        }
        Note(aTransport, onReceive);
        ++receives;
        receivedSize += bytes.size();
    }

    void OnSend(ITransport* aTransport) override {
        Note(aTransport, onSend);
        ++sends;
        ContinueStream();
    }

    void OnDisconnect(int aReason, ITransport* aTransport) override {
        reason = aReason;
        Note(aTransport, onDisconnect);
        ++disconnects;
    }

    // Only for the transport's thread.
    CSmartPointerT<ITransport> transport;
    Reaction onReceive;
    Reaction onSend;
    Reaction onDisconnect;
    Reaction onStreamed;

    // Where the indication came. A test that moves the transport changes it.
    std::atomic<CThreadWrapper*> thread{CThreadManager::Instance()->GetCurrentThread()};

    std::atomic<size_t> receivedSize{0};
    std::atomic<int> receives{0};
    std::atomic<int> sends{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> reason{0};
    std::atomic<bool> isStreaming{false};

    // Callbacks on another thread, from another transport, or after the end.
    std::atomic<int> strayCallbacks{0};

private:
    void Note(ITransport* aTransport, const Reaction& aReaction) {
        if (!thread.load()->IsCurrent() || transport != aTransport || disconnects > 0)
            ++strayCallbacks;
        if (aReaction)
            aReaction(*this);
    }

    void ContinueStream() {
        static constexpr size_t kSizes[] = {1, 700, 1460, 65536, 13, 300000, 8192, 1 << 20, 4097};
        while (isStreaming && transport) {
            if (m_streamed == m_outgoing.size()) {
                if (onStreamed)
                    onStreamed(*this);
                isStreaming = false;
                return;
            }
            const std::string_view piece =
                std::string_view(m_outgoing).substr(m_streamed, kSizes[m_turn++ % std::size(kSizes)]);
            CDataPackage head(piece.substr(0, piece.size() / 3));
            CDataPackage tail(piece.substr(piece.size() / 3));
            head.Append(&tail);
            const int rv = transport->SendData(head);
            m_streamed += piece.size() - (rv == RV_OK ? 0 : head.GetPackageLength());
            if (rv != RV_OK)
                return;
        }
    }

    mutable CMutexWrapper m_mutex;
    std::string m_received;
    std::string m_outgoing;
    size_t m_streamed = 0;
    size_t m_turn = 0;
};

// A connector or an acceptor, with the connections that it indicates.
class CEndpoint : public IAcceptorConnectorSink {
public:
    // It is started and stopped on aThread, by default the main thread.
    explicit CEndpoint(DWORD aType = CONN_TYPE_TCP, CThreadWrapper* aThread = nullptr,
                       ThreadStrategy aStrategy = TS_CALLER_THREAD)
        : m_type(aType), m_thread(aThread ? aThread : StartRavlin().GetMainThread()), m_strategy(aStrategy) {}

    ~CEndpoint() override {
        Stop();

        // Lets an indication finish that another thread has begun.
        for (CThreadWrapper* thread : NetworkThreads())
            RunOn(thread, [] {});
    }

    int Connect(const CNetAddress& aPeer, CTimeValueWrapper aTimeout = {},
                const std::string& aConnectString = {}, const CNetAddress* aLocal = nullptr) {
        return RunOn(m_thread, [&] {
            const int rv =
                connector ? RV_OK : CTPMgr::Instance()->Connect(m_type, connector.Receive(), m_strategy);
            CTimeValueWrapper* timeout = aTimeout == CTimeValueWrapper::s_zero ? nullptr : &aTimeout;
            return rv != RV_OK ? rv : connector->AsyncConnect(this, aPeer, timeout, aConnectString, aLocal);
        });
    }

    int Listen(int aPort, LBStrategy aBalance = LB_CURRENT_THREAD) {
        return RunOn(m_thread, [&] {
            const int rv = acceptor
                               ? RV_OK
                               : CTPMgr::Instance()->Listen(m_type, acceptor.Receive(), m_strategy, aBalance);
            return rv != RV_OK ? rv : acceptor->StartListen(this, Loopback(aPort));
        });
    }

    // Cancels or stops listening, and releases.
    void Stop() {
        RunOn(m_thread, [&] {
            if (connector)
                connector->CancelConnect();
            if (acceptor)
                acceptor->StopListen(RV_OK);
            connector.Reset();
            acceptor.Reset();
        });
    }

    std::vector<int> Results() const {
        CMutexGuardT guard(m_mutex);
        return m_results;
    }

    // Waits for an indication, counted from 0, and gives its result.
    int AwaitResult(size_t aIndex = 0) const {
        REQUIRE(PumpUntil([&] { return Results().size() > aIndex; }));
        return Results()[aIndex];
    }

    // Waits for an indication, which must be a success.
    CConnection& AwaitConnection(size_t aIndex = 0) const {
        REQUIRE(AwaitResult(aIndex) == RV_OK);
        CMutexGuardT guard(m_mutex);
        return *m_connections[aIndex];
    }

    void OnConnectIndication(int aResult, ITransport* aTransport,
                             IAcceptorConnectorId* /*aSource*/) override {
        std::unique_ptr<CConnection> connection;
        if (aTransport && keepsConnections) {
            connection = std::make_unique<CConnection>(aTransport);
            if (onConnection)
                onConnection(*connection);
        }
        CMutexGuardT guard(m_mutex);
        m_results.push_back(aResult);
        m_connections.push_back(std::move(connection));
    }

    CSmartPointerT<IConnector> connector;
    CSmartPointerT<IAcceptor> acceptor;

    // Set before the start. The reaction runs inside the indication.
    CConnection::Reaction onConnection;
    bool keepsConnections = true;

private:
    const DWORD m_type;
    CThreadWrapper* const m_thread;
    const ThreadStrategy m_strategy;

    mutable CMutexWrapper m_mutex;
    std::vector<int> m_results;
    std::vector<std::unique_ptr<CConnection>> m_connections;
};

} // namespace test
