#pragma once

#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/transport/sendbacklog.h"
#include "Ravlin/transport/threadproxy.h"

#include <cstdint>
#include <deque>
#include <optional>

// Lets the user thread use a transport that lives on a network thread. Data crosses in duplicated packages.
// What arrives before OpenWithSink is kept, and delivered in order at the open, followed by the end if the
// connection has ended meanwhile.
// SendData accepts a package whole or not at all; once the network thread has found the transport full, it
// refuses until OnSend. Releasing the proxy disconnects gracefully.
//
// Options that only the inner transport knows are a round trip to the network thread, which the caller waits
// for; another network thread may not wait, and is answered RV_ERROR_THREAD_NOT_MATCH. A plain UDP package
// larger than one datagram is refused at once with RV_ERROR_INVALID_ARG.
//
// The receive brake. The bytes that have arrived but that the user has not yet been given count as waiting,
// those kept for the open too. When more than kMaxUnhandledBytes wait besides the largest package that still
// waits, the network thread sets TP_OPT_TRANSPORT_RECEIVE_PAUSE on the inner transport; when the user thread
// has taken enough that no more than kResumeBytes wait, it has the network thread lift it. TCP and TP over
// TCP then leave what comes in the socket; UDP and TP over UDP drop and count the connection's datagrams
// (transportinterface.h).
class CThreadProxyTransport final : public CThreadProxyT<ITransport>,
                                    private ITransportSink,
                                    private CTimerWrapperSink {
public:
    // Opens the transport with a new proxy as its sink, or else closes it. Called on the transport's thread,
    // from which it may be about to move to aNetworkThread.
    static int Wrap(ITransport& aTransport, DWORD aType, const std::shared_ptr<CThreadMailbox>& aUserThread,
                    CThreadWrapper* aNetworkThread, CSmartPointerT<CThreadProxyTransport>& aProxy);

    ~CThreadProxyTransport() override;

    // Takes back a Wrap, on the same thread, and closes the transport.
    void Discard(int aReason);

    int OpenWithSink(ITransportSink* inSink) override;
    ITransportSink* GetSink() override { return m_sink; }
    int SendData(CDataPackage& aData) override;
    int SendDataByUDP(CDataPackage& aData, int aMode, int aReserved) override;
    int SetOption(DWORD aCommand, void* aArg) override;
    int GetOption(DWORD aCommand, void* outArg) override;
    int Disconnect(int aReason) override;

    // Accepts one last package even while blocked, and disconnects gracefully.
    int SendAndDisconnect(CPackagePtr aData);

private:
    class CSendDataMsg;
    class CDisconnectMsg;
    class COnReceiveMsg;
    class COnSendMsg;
    class COnDisconnectMsg;
    class COpenMsg;
    class CResumeReceivingMsg;

    // Received bytes that may wait for the user thread before the brake is set, and the figure at which it
    // is lifted.
    static constexpr size_t kMaxUnhandledBytes = 1024 * 1024;
    static constexpr size_t kResumeBytes = kMaxUnhandledBytes / 4;

    CThreadProxyTransport(ITransport& aTransport, DWORD aType);

    bool IsOpen() const { return !m_isStopped && m_hasTransport; }
    bool IsUserListening() const { return !m_isStopped && !m_userThread->IsStopped(); }
    int Send(CDataPackage& aData, SendMode aMode, const char* aCaller);
    void OnAbandoned() override { Disconnect(RV_OK); }

    template <class Call>
    int CallTransport(Call aCall);

    // On the user thread.
    void Open_u(ITransportSink* aSink);
    void Receive_u(CPackagePtr aData, size_t aSize);

    // On the network thread.
    int TrySend(CDataPackage& aData, SendMode aMode);
    void Park(CPackagePtr aData, SendMode aMode);
    void RetryLater();
    int Disconnect_i(int aReason);
    CSmartPointerT<ITransport> TakeTransport();
    void OnReceive(CDataPackage& aData, ITransport* aTransport) override;
    void OnSend(ITransport* aTransport) override;
    void OnDisconnect(int aReason, ITransport* aTransport) override;
    void OnTimer(CTimerWrapper* aTimer) override;
    void NoteWaiting(size_t aSize);
    size_t LargestWaiting();
    void PauseReceiving();
    void ResumeReceiving();

    // On the user thread.
    void OnReceiveHandled(size_t aSize);

    const DWORD m_type;
    CNetAddress m_peer;

    // Shared by both threads. The sink is null once stopped.
    std::atomic<ITransportSink*> m_sink{nullptr};
    std::atomic<bool> m_isStopped{false};
    std::atomic<bool> m_isAborted{false};
    std::atomic<bool> m_isBlocked{false};
    std::atomic<bool> m_hasTransport{true};
    std::atomic<bool> m_hasGracefulEnd{false};
    std::atomic<size_t> m_unhandledBytes{0};
    std::atomic<bool> m_isReceivePaused{false};
    std::atomic<bool> m_isResumePosted{false};

    // The user thread's: what came before the open, and how the connection ended meanwhile.
    bool m_isOpened = false;
    std::deque<CPackagePtr> m_early;
    std::optional<int> m_earlyEnd;

    // The network thread's.
    CSmartPointerT<ITransport> m_transport;
    CSendBacklog m_backlog;
    // The bytes handed up to the user thread since the start. Of the packages that may still wait, those that
    // are larger than every later one, each with the count at its end: the first is the largest that waits.
    // Their sizes fall, so there are few of them.
    struct HandedUp {
        uint64_t end;
        size_t size;
    };
    uint64_t m_handedUp = 0;
    std::deque<HandedUp> m_largestWaiting;
    CTimerWrapper m_retryTimer;
};
