/*
 * A package to send is tried on the network thread and, when the transport is full, parked in a
 * backlog that OnSend flushes before the user is told to go on. Received bytes are copied, counted
 * in m_unhandledBytes and posted to the user thread, which counts them off again; too many of them
 * pause the transport. Wrap opens the transport before the user has a sink, so what arrives early
 * is kept in m_early until Open_u. Disconnect silences the user's side at once, while the
 * transport itself is let go later, on its own thread.
 */
#include "Ravlin/transport/threadproxytransport.h"

#include "Ravlin/core/callmsg.h"
#include "Ravlin/transport/gracefulclose.h"
#include "Ravlin/transport/udptransport.h"

namespace {

constexpr auto kUdpRetryDelay = CTimeValueWrapper::FromMsec(30);

// Whether OnSend or OnDisconnect follows. After any other failure, only that package was refused.
bool BlocksSending(int aSendResult) {
    return aSendResult == RV_ERROR_PARTIAL_DATA || aSendResult == RV_ERROR_NETWORK_SOCKET_ERROR;
}

} // namespace

class CThreadProxyTransport::CSendDataMsg final : public CProxyMsgT<CThreadProxyTransport> {
public:
    CSendDataMsg(CThreadProxyTransport& aProxy, CPackagePtr aData, SendMode aMode)
        : CProxyMsgT(aProxy), m_data(std::move(aData)), m_mode(aMode) {}

    int OnMsgHandled() override {
        CThreadProxyTransport& proxy = m_threadProxy;
        // A disconnect with an error drops the packages still queued ahead of it. After
        // Disconnect(RV_OK) m_isAborted stays false, so they still go out.
        if (proxy.m_isAborted || !proxy.m_transport)
            return RV_ERROR_NOT_AVAILABLE;

        const int rv = proxy.TrySend(*m_data, m_mode);
        if (BlocksSending(rv) && !proxy.m_isBlocked.exchange(true))
            LOG_TRACE(LOG_INFO, "CSendDataMsg::OnMsgHandled,m_threadProxy=" << &proxy << ", can't send now");
        // The sender was told RV_OK long ago, so the package must be kept. If A, B and C were
        // posted before A met a full transport, A is parked here, and B and C then find a backlog
        // and line up behind it.
        if (rv == RV_ERROR_PARTIAL_DATA)
            proxy.Park(std::move(m_data), m_mode);
        else if (RV_FAILED(rv))
            LOG_TRACE(LOG_WARN,
                      "CSendDataMsg::OnMsgHandled, send data failed! rv=" << rv << " proxy=" << &proxy);
        return rv;
    }

private:
    CPackagePtr m_data;
    const SendMode m_mode;
};

class CThreadProxyTransport::CDisconnectMsg final : public CProxyMsgT<CThreadProxyTransport> {
public:
    CDisconnectMsg(CThreadProxyTransport& aProxy, int aReason) : CProxyMsgT(aProxy), m_reason(aReason) {}

    int OnMsgHandled() override { return m_threadProxy.Disconnect_i(m_reason); }

private:
    const int m_reason;
};

class CThreadProxyTransport::COnReceiveMsg final : public CProxyMsgT<CThreadProxyTransport> {
public:
    COnReceiveMsg(CThreadProxyTransport& aProxy, CPackagePtr aData, size_t aSize)
        : CProxyMsgT(aProxy), m_data(std::move(aData)), m_size(aSize) {}

    int OnMsgHandled() override {
        m_threadProxy.Receive_u(std::move(m_data), m_size);
        return RV_OK;
    }

private:
    CPackagePtr m_data;
    const size_t m_size;
};

class CThreadProxyTransport::CResumeReceivingMsg final : public CProxyMsgT<CThreadProxyTransport> {
public:
    using CProxyMsgT::CProxyMsgT;

    int OnMsgHandled() override {
        // The flag goes down before the count is looked at. The other way round, a user thread
        // that caught up in between would find it raised, post nothing and leave the transport
        // paused.
        m_threadProxy.m_isResumePosted = false;
        m_threadProxy.ResumeReceiving();
        return RV_OK;
    }
};

class CThreadProxyTransport::COpenMsg final : public CProxyMsgT<CThreadProxyTransport> {
public:
    COpenMsg(CThreadProxyTransport& aProxy, ITransportSink* aSink) : CProxyMsgT(aProxy), m_sink(aSink) {}

    int OnMsgHandled() override {
        m_threadProxy.Open_u(m_sink);
        return RV_OK;
    }

private:
    ITransportSink* const m_sink;
};

class CThreadProxyTransport::COnSendMsg final : public CProxyMsgT<CThreadProxyTransport> {
public:
    using CProxyMsgT::CProxyMsgT;

    int OnMsgHandled() override {
        if (ITransportSink* sink = m_threadProxy.m_sink)
            sink->OnSend(&m_threadProxy);
        return RV_OK;
    }
};

class CThreadProxyTransport::COnDisconnectMsg final : public CProxyMsgT<CThreadProxyTransport> {
public:
    COnDisconnectMsg(CThreadProxyTransport& aProxy, int aReason) : CProxyMsgT(aProxy), m_reason(aReason) {}

    // Whichever raises m_isStopped first, this message or the user's Disconnect, wins, so the sink
    // hears of the end at most once. An early end leaves the flag down, for Open_u to raise.
    int OnMsgHandled() override {
        CThreadProxyTransport& proxy = m_threadProxy;
        // Before the open, the end waits behind the bytes; the user may still disconnect meanwhile.
        if (!proxy.m_isStopped && !proxy.m_isOpened)
            proxy.m_earlyEnd = m_reason;
        else if (proxy.m_isStopped.exchange(true))
            LOG_TRACE(LOG_INFO, "COnDisconnectMsg::OnMsgHandled, stopped. proxy=" << &proxy);
        else if (ITransportSink* sink = proxy.m_sink.exchange(nullptr))
            sink->OnDisconnect(m_reason, &proxy);
        return RV_OK;
    }

private:
    const int m_reason;
};

CThreadProxyTransport::CThreadProxyTransport(ITransport& aTransport, DWORD aType)
    : m_type(aType), m_transport(&aTransport) {
    // Taken once here, the address can later be given on the user's thread without waiting for the
    // network thread.
    aTransport.GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &m_peer);
}

// The transport is still here only if the network thread ended before it could disconnect it.
CThreadProxyTransport::~CThreadProxyTransport() {
    if (m_transport)
        m_transport->Disconnect(RV_OK);
}

int CThreadProxyTransport::Wrap(ITransport& aTransport, DWORD aType,
                                const std::shared_ptr<CThreadMailbox>& aUserThread,
                                CThreadWrapper* aNetworkThread,
                                CSmartPointerT<CThreadProxyTransport>& aProxy) {
    CSmartPointerT<CThreadProxyTransport> proxy(new CThreadProxyTransport(aTransport, aType));
    proxy->m_userThread = aUserThread;
    proxy->m_networkThread = aNetworkThread;

    // The transport may deliver data as soon as it is open. Its messages reach the user thread
    // before the user's open does and wait in m_early. On failure aProxy is left as it was.
    const int rv = aTransport.OpenWithSink(proxy.Get());
    if (RV_SUCCEEDED(rv))
        aProxy = std::move(proxy);
    else
        proxy->Discard(rv);
    return rv;
}

void CThreadProxyTransport::Discard(int aReason) {
    // Raised first, the flag makes a later Disconnect of this proxy return at once instead of
    // posting a second disconnect.
    m_isStopped = true;
    Disconnect_i(aReason);
}

int CThreadProxyTransport::OpenWithSink(ITransportSink* inSink) {
    LOG_ASSERT_RETURN(inSink, RV_ERROR_INVALID_ARG);
    if (!m_userThread->IsCurrent())
        return PostToUser(new COpenMsg(*this, inSink));
    Open_u(inSink);
    return RV_OK;
}

void CThreadProxyTransport::Open_u(ITransportSink* aSink) {
    // A second open just replaces the sink; the early bytes and the early end belong to the first.
    const bool isFirst = !std::exchange(m_isOpened, true);
    if (m_isStopped)
        return;
    m_sink = aSink;
    if (!isFirst)
        return;

    // The sink may release the proxy from inside any callback. A connection that ended before the open is
    // told so after its bytes.
    Pin();
    while (!m_early.empty()) {
        const CPackagePtr data = std::move(m_early.front());
        m_early.pop_front();
        // The size is read before the sink gets the package, which it may change. The sink is read
        // anew in each round, since the callback may disconnect; the remaining packages are then
        // dropped but still counted off.
        const size_t size = data->GetPackageLength();
        if (ITransportSink* sink = m_sink)
            sink->OnReceive(*data, this);
        OnReceiveHandled(size);
    }
    if (const std::optional<int> end = std::exchange(m_earlyEnd, std::nullopt);
        end && !m_isStopped.exchange(true)) {
        if (ITransportSink* sink = m_sink.exchange(nullptr))
            sink->OnDisconnect(*end, this);
    }
    Unpin();
}

// What waits for the open still counts against the brake.
void CThreadProxyTransport::Receive_u(CPackagePtr aData, size_t aSize) {
    // Before the open, and while the bytes from before it are being delivered.
    if (!m_isOpened || !m_early.empty()) {
        if (!m_isStopped) {
            m_early.push_back(std::move(aData));
            return;
        }
    } else if (ITransportSink* sink = m_sink) {
        sink->OnReceive(*aData, this);
    }
    // A package that found no sink is counted off too, because LargestWaiting derives from this
    // count how far the user thread has come.
    OnReceiveHandled(aSize);
}

int CThreadProxyTransport::SendData(CDataPackage& aData) {
    return Send(aData, {}, "CThreadProxyTransport::SendData");
}

int CThreadProxyTransport::SendDataByUDP(CDataPackage& aData, int aMode, int aReserved) {
    // The mode has a meaning on UDP kinds alone; on others it is ignored and the package goes the
    // way of SendData.
    if (!IsUdpKind(m_type) || aMode == UDP_SEND_UNRELIABLE)
        return SendData(aData);
    return Send(aData, {aMode, aReserved}, "CThreadProxyTransport::SendDataByUDP");
}

int CThreadProxyTransport::Send(CDataPackage& aData, SendMode aMode, const char* aCaller) {
    if (!IsOpen())
        return RV_ERROR_NOT_AVAILABLE;
    // The network thread's answer would come too late to tell the caller.
    if (m_type == CONN_TYPE_UDP && aData.GetPackageLength() > CUdpTransport::kMaxDatagramSize)
        return RV_ERROR_INVALID_ARG;
    // This package is not taken: the caller has to offer it again after OnSend.
    if (m_isBlocked)
        return RV_ERROR_PARTIAL_DATA;

    const bool isOnNetworkThread = m_networkThread->IsCurrent();
    if (isOnNetworkThread) {
        const int rv = TrySend(aData, aMode);
        if (RV_SUCCEEDED(rv))
            return RV_OK;
        // On RV_ERROR_PARTIAL_DATA the code goes on to park a copy and return RV_OK. So the
        // package that meets the full transport is accepted, and the next one is refused.
        m_isBlocked = BlocksSending(rv);
        LOG_TRACE_THIS(LOG_INFO, aCaller << ", rv =" << rv);
        if (rv != RV_ERROR_PARTIAL_DATA) {
            LOG_TRACE_THIS(LOG_WARN,
                           aCaller << ", send data failed! rv=" << rv << " transport=" << m_transport.Get());
            return rv;
        }
    }

    CPackagePtr data(aData.DuplicatePackage());
    if (!data)
        return RV_ERROR_OUT_OF_MEMORY;
    if (!isOnNetworkThread)
        return PostToNetwork(new CSendDataMsg(*this, std::move(data), aMode));
    Park(std::move(data), aMode);
    return RV_OK;
}

int CThreadProxyTransport::SendAndDisconnect(CPackagePtr aData) {
    // The package is posted even when sending is blocked, as the message parks it behind the
    // backlog if need be. Disconnect with RV_OK queues behind it and so can't overtake it.
    if (IsOpen())
        PostToNetwork(new CSendDataMsg(*this, std::move(aData), {}));
    return Disconnect(RV_OK);
}

int CThreadProxyTransport::Disconnect(int aReason) {
    if (m_isStopped.exchange(true))
        return RV_OK;
    // Callbacks already queued for the user thread find no sink and do nothing.
    m_sink = nullptr;
    m_isAborted = aReason != RV_OK;
    LOG_TRACE_THIS(LOG_INFO,
                   "CThreadProxyTransport::Disconnect, reason=" << aReason << " transport=" << this);
    // The disconnect is posted even from the network thread, so that sends posted earlier run
    // first. The message's pin lets it outlive the user's last reference.
    return PostToNetwork(new CDisconnectMsg(*this, aReason));
}

// Only the network thread may touch the transport: it may be closing or releasing it at this very moment.
template <class Call>
int CThreadProxyTransport::CallTransport(Call aCall) {
    if (!MayWaitFor(*m_networkThread))
        return RV_ERROR_THREAD_NOT_MATCH;
    // The call may capture the caller's locals by reference because SendCall waits for its result.
    // The transport is tested inside, as it may have gone while the call was queued.
    return SendCall(m_networkThread,
                    [&] { return m_transport ? aCall(*m_transport) : RV_ERROR_NOT_AVAILABLE; });
}

int CThreadProxyTransport::SetOption(DWORD aCommand, void* aArg) {
    if (!IsOpen())
        return RV_ERROR_NOT_AVAILABLE;

    switch (aCommand) {
    case TP_OPT_BIND_THREAD:
        // The proxy posts to the network thread it was wrapped with; moving the transport beneath
        // it would leave the two on different threads.
        return RV_ERROR_INVALID_ARG;
    case TP_OPT_TRANSPORT_FORCE_SEND:
        // This lifts the refusal but sends nothing. If the backlog still holds data, the next
        // package is parked behind it and sending is blocked again. If nothing more is sent before
        // the backlog empties, no OnSend is posted.
        m_isBlocked = false;
        LOG_TRACE_THIS(LOG_INFO, "CThreadProxyTransport::SetOption, force send");
        return RV_OK;
    default:
        return CallTransport([&](ITransport& aInner) { return aInner.SetOption(aCommand, aArg); });
    }
}

int CThreadProxyTransport::GetOption(DWORD aCommand, void* outArg) {
    // How the stream ended is asked after the end.
    if (aCommand == TP_OPT_TRANSPORT_ENDED_WELL && outArg) {
        *static_cast<int*>(outArg) = m_hasGracefulEnd;
        return RV_OK;
    }
    if (!IsOpen())
        return RV_ERROR_NOT_AVAILABLE;
    LOG_ASSERT_RETURN(outArg, RV_ERROR_INVALID_ARG);

    switch (aCommand) {
    case TP_OPT_TRANSPORT_PEER_ADDR:
        *static_cast<CNetAddress*>(outArg) = m_peer;
        return RV_OK;
    case TP_OPT_BIND_THREAD:
        *static_cast<DWORD*>(outArg) = m_networkThread->GetId();
        return RV_OK;
    case TP_OPT_TRANSPORT_INNER:
        // The pointer is lent without a reference, so it holds only as long as something else
        // keeps the transport, and it must be used on the network thread.
        return CallTransport([&](ITransport& aInner) {
            *static_cast<ITransport**>(outArg) = &aInner;
            return RV_OK;
        });
    default:
        return CallTransport([&](ITransport& aInner) { return aInner.GetOption(aCommand, outArg); });
    }
}

int CThreadProxyTransport::TrySend(CDataPackage& aData, SendMode aMode) {
    // While anything is parked the transport isn't even asked: a new package that it happened to
    // accept would overtake the older ones.
    return m_backlog.IsEmpty() ? CSendBacklog::Send(*m_transport, aData, aMode) : RV_ERROR_PARTIAL_DATA;
}

void CThreadProxyTransport::Park(CPackagePtr aData, SendMode aMode) {
    m_backlog.Append(std::move(aData), aMode);
    RetryLater();
}

// A full UDP socket never says when it has room again.
void CThreadProxyTransport::RetryLater() {
    // Packages parked while a retry is pending share its timer.
    if (IsUdpKind(m_type) && !m_retryTimer.IsScheduled())
        m_retryTimer.Schedule(this, kUdpRetryDelay, 1);
}

void CThreadProxyTransport::OnTimer(CTimerWrapper* /*aTimer*/) {
    // The timer stands in for the signal that a UDP socket doesn't give, and takes the same path
    // through the backlog.
    OnSend(m_transport.Get());
}

CSmartPointerT<ITransport> CThreadProxyTransport::TakeTransport() {
    // OnTimer uses m_transport without a test, so the timer has to stop before the pointer is
    // given away.
    m_retryTimer.Cancel();
    m_hasTransport = false;
    return std::move(m_transport);
}

int CThreadProxyTransport::Disconnect_i(int aReason) {
    // The local reference keeps the transport alive through its own disconnect. A second call
    // finds m_transport null and ends here.
    const CSmartPointerT<ITransport> transport = TakeTransport();
    if (!transport)
        return RV_ERROR_NULL_POINTER;
    if (aReason != RV_OK)
        return transport->Disconnect(aReason);
    // The parked packages leave with the transport, because the proxy may be deleted before they
    // are sent.
    return DisconnectAfterSending(*transport, std::move(m_backlog));
}

void CThreadProxyTransport::OnReceive(CDataPackage& aData, ITransport* /*aTransport*/) {
    if (!IsUserListening())
        return;
    if (CPackagePtr data{aData.DuplicatePackage()}) {
        const size_t size = data->GetPackageLength();
        NoteWaiting(size);
        // The bytes are added before the post. The user thread may handle the message at once, and
        // subtracting first would wrap the unsigned count below zero.
        m_unhandledBytes += size;
        PostToUser(new COnReceiveMsg(*this, std::move(data), size));
        // A TP message comes whole, and may alone be larger than the mark: the user thread is behind only
        // when more than the mark waits besides it.
        if (m_unhandledBytes > kMaxUnhandledBytes + LargestWaiting())
            PauseReceiving();
        return;
    }

    // A stream with a hole in it is worse than none.
    Disconnect_i(RV_ERROR_OUT_OF_MEMORY);
    // The proxy ended the connection itself, so it also reports the end. Packages posted earlier
    // are ahead of this message and still reach the user.
    PostToUser(new COnDisconnectMsg(*this, RV_ERROR_OUT_OF_MEMORY));
}

// The user thread takes the packages in the order in which they were handed up, so those that still wait are
// the last ones, and the larger of two waits only while the earlier one does.
void CThreadProxyTransport::NoteWaiting(size_t aSize) {
    // Sizes 50, 80 and 30 give the running ends 50, 130 and 160. The 80 removes the 50, the 30
    // removes nothing, and the entries left are 130/80 and 160/30, with sizes falling from front
    // to back.
    m_handedUp += aSize;
    while (!m_largestWaiting.empty() && m_largestWaiting.back().size <= aSize)
        m_largestWaiting.pop_back();
    m_largestWaiting.push_back({m_handedUp, aSize});
}

size_t CThreadProxyTransport::LargestWaiting() {
    // With 160 handed up and 110 unhandled, 50 are taken; the entry ending at 130 still waits and
    // the answer is 80, so 30 wait besides it. Once 130 are taken that entry goes, and the answer
    // is 30.
    const uint64_t taken = m_handedUp - m_unhandledBytes;
    while (!m_largestWaiting.empty() && m_largestWaiting.front().end <= taken)
        m_largestWaiting.pop_front();
    return m_largestWaiting.empty() ? 0 : m_largestWaiting.front().size;
}

void CThreadProxyTransport::OnSend(ITransport* /*aTransport*/) {
    if (!IsUserListening())
        return;
    if (RV_FAILED(m_backlog.Flush(*m_transport))) {
        // What couldn't be sent stays in the backlog and m_isBlocked stays up. A UDP kind gets a
        // new timer; others wait for the transport's next OnSend.
        RetryLater();
    } else if (m_isBlocked.exchange(false)) {
        // The block is lifted before the message is posted, so a user who sends from inside OnSend
        // is not refused because of the old one.
        PostToUser(new COnSendMsg(*this));
        LOG_TRACE_THIS(LOG_INFO, "CThreadProxyTransport::OnSend, can send now");
    }
}

// A user thread that can't keep up would otherwise gather all that the peer sends. The flag is raised before
// the transport is paused, so that a user thread that has just caught up either sees it or is seen here.
void CThreadProxyTransport::PauseReceiving() {
    if (m_isReceivePaused.exchange(true) || !m_transport)
        return;
    int on = 1;
    if (RV_FAILED(m_transport->SetOption(TP_OPT_TRANSPORT_RECEIVE_PAUSE, &on))) {
        // The transport didn't pause, so there is nothing to resume; with the flag down, the next
        // package above the mark tries again.
        m_isReceivePaused = false;
        return;
    }
    // If the user thread caught up before the flag was raised, it posted no resume, and this look
    // at the count makes up for it.
    if (m_unhandledBytes <= kResumeBytes)
        ResumeReceiving();
}

void CThreadProxyTransport::ResumeReceiving() {
    // The count is tested before the flag is taken down. In the reverse order, a user thread that
    // is behind again would lose the flag, and with it the later resume.
    if (m_unhandledBytes > kResumeBytes || !m_isReceivePaused.exchange(false) || !m_transport)
        return;
    int off = 0;
    m_transport->SetOption(TP_OPT_TRANSPORT_RECEIVE_PAUSE, &off);
}

void CThreadProxyTransport::OnReceiveHandled(size_t aSize) {
    const size_t left = m_unhandledBytes -= aSize;
    // m_isResumePosted is raised last, when the other conditions hold. Raised without a message to
    // lower it, it would suppress the resumes that follow.
    if (left <= kResumeBytes && m_isReceivePaused && !m_isResumePosted.exchange(true))
        PostToNetwork(new CResumeReceivingMsg(*this));
}

void CThreadProxyTransport::OnDisconnect(int aReason, ITransport* aTransport) {
    int isGraceful = 0;
    // This is asked while the transport is still held, and stored before the end is posted, so
    // that the user can read it from inside OnDisconnect.
    if (aTransport && RV_SUCCEEDED(aTransport->GetOption(TP_OPT_TRANSPORT_ENDED_WELL, &isGraceful)))
        m_hasGracefulEnd = isGraceful != 0;
    TakeTransport();
    if (IsUserListening()) {
        PostToUser(new COnDisconnectMsg(*this, aReason));
        return;
    }
    LOG_TRACE_THIS(LOG_INFO, "CThreadProxyTransport::OnDisconnect, stoppedFlag="
                                 << m_isStopped.load() << " userThread->IsStopped()="
                                 << (!m_isStopped && m_userThread->IsStopped()));
}
