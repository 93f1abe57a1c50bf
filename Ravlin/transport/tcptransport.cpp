#include "Ravlin/transport/tcptransport.h"

#include "Ravlin/core/callmsg.h"
#include "Ravlin/core/netthreadmgr.h"
#include "Ravlin/transport/lingeringsocket.h"
#include "Tesmor/smartpointer.h"

#include <algorithm>
#include <cerrno>

namespace {

constexpr int kSocketBufferSize = 65535;
constexpr auto kRetryDelay = CTimeValueWrapper::FromMsec(30);

int ToResult(int aSocketResult) {
    return aSocketResult == 0 ? RV_OK : RV_ERROR_NETWORK_SOCKET_ERROR;
}

int ReportQuery(int aSocketResult, const char* aOption) {
    if (aSocketResult != 0)
        LOG_TRACE(LOG_ERROR, "CTcpTransport::GetOption, (" << aOption << ") failed! err=" << errno);
    return ToResult(aSocketResult);
}

std::string SystemErrorText(int aError) {
    wchar_t text[256];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        aError, 0, text, ARRAYSIZE(text), nullptr);
    return std::string(TrimRight(WideToUtf8({text, length})));
}

// Drops aBytes from the front of the pieces, and gives the first piece that is left.
iovec* Skip(iovec* aPiece, const iovec* aEnd, DWORD aBytes) {
    for (; aPiece != aEnd && aBytes >= aPiece->iov_len; ++aPiece)
        aBytes -= aPiece->iov_len;
    if (aPiece != aEnd) {
        aPiece->iov_base += aBytes;
        aPiece->iov_len -= aBytes;
    }
    return aPiece;
}

} // namespace

// Receives a transport on the thread that it moves to.
class CTcpTransport::COnBindThreadMsg final : public IMsg {
public:
    COnBindThreadMsg(CTcpTransport* aTransport, CTransportBindParam& aParam)
        : m_transport(aTransport), m_thread(aParam.m_thread), m_messages(std::move(aParam.m_messages)) {}

    int OnMsgHandled() override {
        // Without a sink, received data stays in the socket until OpenWithSink.
        if (m_transport->m_bindthread == m_thread && m_transport->m_sink &&
            RV_FAILED(m_transport->RegisterHandler()))
            m_transport->m_closeTimer.Schedule(m_transport.Get(), CTimeValueWrapper::s_zero, 1);

        // No event of the socket is handled here before they have all run.
        for (; !m_messages.empty(); m_messages.pop_back())
            m_messages.back()->OnMsgHandled();
        return RV_OK;
    }

private:
    const CSmartPointerT<CTcpTransport> m_transport;
    CThreadWrapper* const m_thread;
    std::vector<CMsgPtr> m_messages;
};

CTcpTransport::CTcpTransport(CThreadWrapper* aThread) : CTransportBase(aThread) {
    TakeThreadBuffers();
}

CTcpTransport::~CTcpTransport() {
    Close_t(RV_OK);
}

void CTcpTransport::TakeThreadBuffers() {
    CNetworkThreadManager::Instance()->GetThreadBuffers(m_bindthread.load()->GetId(), m_gatherArray,
                                                        m_receiveBuffer);
}

int CTcpTransport::Open_t() {
    m_socket.SetSockOpt(SOL_SOCKET, SO_RCVBUF, kSocketBufferSize);
    m_socket.SetSockOpt(SOL_SOCKET, SO_SNDBUF, kSocketBufferSize);
    if (m_socket.SetSockOpt(IPPROTO_TCP, TCP_NODELAY, 1) != 0)
        LOG_TRACE_THIS(LOG_WARN, "CTcpTransport::Open_t, SetOption(TCP_NODELAY) failed! err=" << errno);
    return RegisterHandler();
}

int CTcpTransport::RegisterHandler() {
    CThreadWrapper* thread = m_bindthread;
    if (!thread)
        return RV_OK;

    const int rv = thread->GetReactor()->RegisterHandler(this, READ_MASK | WRITE_MASK);
    if (rv != RV_OK && rv != RV_ERROR_FOUND) {
        LOG_TRACE_THIS(
            LOG_ERROR,
            "CTcpTransport::RegisterHandler, RegisterHandler(READ_MASK|WRITE_MASK) failed! rv=" << rv);
        return rv;
    }
    m_isRegistered = true;

    // A close is announced only once, perhaps while nobody was registered. One read finds out.
    thread->GetReactor()->NotifyHandler(this, READ_MASK);
    return RV_OK;
}

void CTcpTransport::RemoveHandler() {
    if (std::exchange(m_isRegistered, false))
        m_bindthread.load()->GetReactor()->RemoveHandler(this);
}

void CTcpTransport::UncountLoad() {
    if (std::exchange(m_isLoadCounted, false)) {
        CNetworkThreadManager::Instance()->DecreaseThreadLoad(m_bindthread.load()->GetId(), m_strategy, false,
                                                              m_groupId);
    }
}

void CTcpTransport::LeaveThread() {
    UncountLoad();
    RemoveHandler();
    m_closeTimer.Cancel();
    m_retryTimer.Cancel();
    m_bindthread = nullptr;
}

int CTcpTransport::Close_t(int aReason) {
    if (!m_socket.IsOpen())
        return RV_OK;
    CThreadWrapper* thread = m_bindthread;
    LOG_TRACE_THIS(LOG_INFO, "CTcpTransport::Close_t, handle=" << GetHandle() << ", m_bindthread=" << thread);

    LeaveThread();
    if (aReason == RV_OK && m_mayHaveDataInFlight && thread->IsCurrent())
        CLingeringSocket::Close(std::move(m_socket), *thread->GetReactor(), m_receiveBuffer);
    else
        m_socket.CloseSocket(aReason);
    return RV_OK;
}

int CTcpTransport::SendData(CDataPackage& aData) {
    if (!m_socket.IsOpen())
        return RV_ERROR_NOT_AVAILABLE;
    if (m_wouldBlock)
        return RV_ERROR_PARTIAL_DATA;
    m_mayHaveDataInFlight = true;

    DWORD sent = 0;
    for (const CDataPackage* next = &aData; next;) {
        const CDataPackage& block = *next;
        DWORD size = 0;
        const iovec* end = m_gatherArray + block.FillIov(m_gatherArray, kGatherArraySize, size, next);

        // Only a send that would block makes Winsock announce room again, so a short one is not the end.
        for (iovec* piece = m_gatherArray; piece != end;) {
            const int count = m_socket.SendV(piece, static_cast<DWORD>(end - piece));
            if (count < 0) {
                const int error = errno;
                aData.AdvancePackageReadPtr(sent);
                return HandleSendFailure(error);
            }
            sent += count;
            piece = Skip(piece, end, count);
        }
    }
    return RV_OK;
}

int CTcpTransport::HandleSendFailure(int aError) {
    m_wouldBlock = true;
    if (aError == WSAEWOULDBLOCK)
        return RV_ERROR_PARTIAL_DATA;
    if (aError == WSAENOBUFS) {
        // No event tells when the system has buffers again.
        m_retryTimer.Schedule(this, kRetryDelay, 1);
        return RV_ERROR_PARTIAL_DATA;
    }

    LOG_TRACE_THIS(LOG_WARN, "CTcpTransport::SendData, sendv() failed! err=" << aError << ", reason="
                                                                             << SystemErrorText(aError));
    if (!m_closeTimer.IsScheduled())
        m_closeTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
    return RV_ERROR_NETWORK_SOCKET_ERROR;
}

int CTcpTransport::OnInput(int /*aHandle*/) {
    // Unread, the bytes hold the peer back. Winsock announces more only after the next read.
    if (m_isReceivePaused)
        return kHandled;
    const int count = m_socket.Receive(m_receiveBuffer, kReceiveBufferSize);
    if (count == 0 || (count < 0 && errno != WSAEWOULDBLOCK)) {
        m_hasReadFailed = count < 0;
        return kFailed;
    }
    if (!m_earlyData.empty()) {
        m_earlyData.append(m_receiveBuffer, std::max(count, 0));
        DeliverEarlyData();
        return kHandled;
    }
    if (count < 0)
        return kBlocked;

    // If the sink closes the transport, that also removes the handler, and the reactor has nothing to add.
    Deliver(m_receiveBuffer, count);
    return kHandled;
}

void CTcpTransport::DeliverEarlyData() {
    const std::string bytes = std::exchange(m_earlyData, {});
    Deliver(bytes.data(), static_cast<int>(bytes.size()));
}

int CTcpTransport::OnOutput(int /*aHandle*/) {
    if (std::exchange(m_wouldBlock, false) && m_sink)
        m_sink->OnSend(this);
    return kHandled;
}

int CTcpTransport::OnClose(int aHandle, int aMask) {
    if (!m_earlyData.empty()) {
        const CSmartPointerT<ITransport> self(this);
        CThreadWrapper* const thread = m_bindthread;
        DeliverEarlyData();

        // The sink has closed the transport, or moved it to a thread that will see the close for itself.
        if (m_bindthread != thread)
            return kHandled;
    }

    // The peer has ended, so what it sent last is no more than the socket holds.
    if (std::exchange(m_isReceivePaused, false)) {
        DrainSocket();
        if (!m_socket.IsOpen())
            return kHandled;
    }

    // After a reset only the first read fails, and the system may have made it already: those that follow
    // find a plain end. But a connection that the peer has only ended its half of can still take an empty
    // send.
    if (!m_hasReadFailed && m_socket.IsOpen()) {
        char nothing = 0;
        iovec empty{0, &nothing};
        m_hasGracefulEnd = m_socket.SendV(&empty, 1) == 0;
    }

    // The peer sends no more, so there is nothing to linger for.
    m_mayHaveDataInFlight = false;
    return CTransportBase::OnClose(aHandle, aMask);
}

void CTcpTransport::PauseReceiving(bool aPause) {
    if (std::exchange(m_isReceivePaused, aPause) && !aPause && m_isRegistered)
        m_bindthread.load()->GetReactor()->NotifyHandler(this, READ_MASK);
}

void CTcpTransport::DrainSocket() {
    while (m_socket.IsOpen() && m_sink) {
        const int count = m_socket.Receive(m_receiveBuffer, kReceiveBufferSize);
        if (count <= 0) {
            m_hasReadFailed = count < 0 && errno != WSAEWOULDBLOCK;
            return;
        }
        Deliver(m_receiveBuffer, count);
    }
}

void CTcpTransport::OnTimer(CTimerWrapper* aTimer) {
    if (aTimer == &m_retryTimer)
        OnOutput(GetHandle());
    else
        OnClose(GetHandle(), CLOSE_MASK);
}

int CTcpTransport::SetOption(DWORD aCommand, void* inArg) {
    LOG_ASSERT_RETURN(inArg, RV_ERROR_INVALID_ARG);
    const auto value = [inArg] { return *static_cast<int*>(inArg); };

    switch (aCommand) {
    case TP_OPT_TRANSPORT_FD:
        return DetachSocket(value());
    case TP_OPT_TRANSPORT_PEER_ADDR:
        m_reportedPeer = *static_cast<CNetAddress*>(inArg);
        return RV_OK;
    case TP_OPT_TRANSPORT_KEEPALIVE:
        return ToResult(m_socket.SetSockOpt(SOL_SOCKET, SO_KEEPALIVE, value() != 0));
    case TP_OPT_TRANSPORT_RCVBUF:
        return ToResult(m_socket.SetSockOpt(SOL_SOCKET, SO_RCVBUF, value()));
    case TP_OPT_TRANSPORT_SNDBUF:
        return ToResult(m_socket.SetSockOpt(SOL_SOCKET, SO_SNDBUF, value()));
    case TP_OPT_TRANSPORT_TOS:
        return SetTos2Socket(m_socket, value());
    case TP_OPT_BIND_THREAD:
        return Bind(*static_cast<CTransportBindParam*>(inArg));
    case TP_OPT_TRANSPORT_RECEIVE_PAUSE:
        PauseReceiving(value() != 0);
        return RV_OK;
    case TP_OPT_TRANSPORT_QOS:
        return SetQos2Socket(m_socket, value());
    case TP_OPT_TRANSPORT_NODELAY:
        if (m_socket.SetSockOpt(IPPROTO_TCP, TCP_NODELAY, value()) != 0) {
            LOG_TRACE_THIS(LOG_WARN, "CTcpTransport::SetOption, SetOption(TCP_NODELAY) failed! err="
                                         << errno << ", nNoDelay=" << value());
        }
        return RV_OK;
    case TP_OPT_TRANSPORT_FORCE_SEND:
        if (std::exchange(m_wouldBlock, false))
            LOG_TRACE_THIS(LOG_INFO, "CTcpTransport::SetOption, force send");
        return RV_OK;
    default:
        LOG_TRACE_THIS(LOG_WARN,
                       "CTcpTransport::SetOption, unknown command=" << aCommand << " arg=" << inArg);
        return RV_ERROR_INVALID_ARG;
    }
}

int CTcpTransport::DetachSocket(int hdNew) {
    LOG_ASSERT_RETURN(hdNew == OS_INVALID_HANDLE, RV_ERROR_INVALID_ARG);
    LeaveThread();
    m_socket.Detach();
    return RV_OK;
}

int CTcpTransport::Bind(CTransportBindParam& aParam) {
    LOG_ASSERT_RETURN(aParam.m_thread, RV_ERROR_INVALID_ARG);
    CThreadWrapper* const from = m_bindthread;
    CThreadWrapper* const to = aParam.m_thread;

    // Only its own thread can take the transport out of the reactor.
    if (from && !from->IsCurrent()) {
        if (!MayWaitFor(*from)) {
            LOG_TRACE_THIS(LOG_WARN,
                           "CTcpTransport::SetOption, TP_OPT_BIND_THREAD, refused on another network "
                           "thread! threadid="
                               << from->GetId());
            return RV_ERROR_THREAD_NOT_MATCH;
        }
        return SendCall(from, [&] { return Bind(aParam); });
    }

    if (!from || !m_socket.IsOpen() || m_closeTimer.IsScheduled()) {
        LOG_TRACE_THIS(LOG_WARN, "CTcpTransport::SetOption, TP_OPT_BIND_THREAD, invalid fd!");
        return RV_ERROR_NOT_AVAILABLE;
    }
    if (m_isLoadCounted && to == from)
        return RV_OK;

    const int rv = CNetworkThreadManager::Instance()->IncreaseThreadLoad(to->GetId(), aParam.m_strategy,
                                                                         aParam.m_groupId, false);
    if (RV_FAILED(rv)) {
        LOG_TRACE_THIS(LOG_WARN, "CTcpTransport::SetOption, TP_OPT_BIND_THREAD, IncreaseThreadLoad failed! "
                                 "threadid="
                                     << to->GetId());
        return rv;
    }
    UncountLoad();
    m_isLoadCounted = true;
    m_strategy = aParam.m_strategy;
    m_groupId = aParam.m_groupId;
    if (to == from)
        return RV_OK;

    // A sender that waits for room is not forgotten: registering anew announces a writable socket.
    RemoveHandler();
    m_closeTimer.Reset();
    m_retryTimer.Reset();
    m_bindthread = to;
    TakeThreadBuffers();
    return to->GetMsgQueue()->Post(new COnBindThreadMsg(this, aParam));
}

int CTcpTransport::GetOption(DWORD aCommand, void* outArg) {
    LOG_ASSERT_RETURN(outArg, RV_ERROR_INVALID_ARG);

    switch (aCommand) {
    case TP_OPT_TRANSPORT_FIO_NREAD:
        return ReportQuery(m_socket.GetReadableBytes(*static_cast<DWORD*>(outArg)),
                           "TP_OPT_TRANSPORT_FIO_NREAD");
    case TP_OPT_TRANSPORT_FD:
        *static_cast<int*>(outArg) = GetHandle();
        return RV_OK;
    case TP_OPT_TRANSPORT_ENDED_WELL:
        *static_cast<int*>(outArg) = m_hasGracefulEnd;
        return RV_OK;
    case TP_OPT_TRANSPORT_LOCAL_ADDR:
        return ReportQuery(m_socket.GetLocalAddr(*static_cast<CNetAddress*>(outArg)),
                           "TP_OPT_TRANSPORT_LOCAL_ADDR");
    case TP_OPT_TRANSPORT_PEER_ADDR:
        if (m_reportedPeer.GetPort() != 0) {
            *static_cast<CNetAddress*>(outArg) = m_reportedPeer;
            return RV_OK;
        }
        return ReportQuery(m_socket.GetPeerAddr(*static_cast<CNetAddress*>(outArg)),
                           "TP_OPT_TRANSPORT_PEER_ADDR");
    case TP_OPT_TRANSPORT_ALIVE:
        return GetAlive(*static_cast<int*>(outArg));
    case TP_OPT_TRANSPORT_TYPE:
        *static_cast<DWORD*>(outArg) = CONN_TYPE_TCP;
        return RV_OK;
    case TP_OPT_TRANSPORT_RCVBUF:
        return ToResult(m_socket.GetSockOpt(SOL_SOCKET, SO_RCVBUF, outArg));
    case TP_OPT_TRANSPORT_SNDBUF:
        return ToResult(m_socket.GetSockOpt(SOL_SOCKET, SO_SNDBUF, outArg));
    case TP_OPT_BIND_THREAD: {
        const CThreadWrapper* thread = m_bindthread;
        *static_cast<DWORD*>(outArg) = thread ? thread->GetId() : 0;
        return RV_OK;
    }
    case TP_OPT_LB_STRATEGY:
        *static_cast<int*>(outArg) = LB_CURRENT_THREAD;
        return RV_OK;
    default:
        LOG_TRACE_THIS(LOG_WARN,
                       "CTcpTransport::GetOption, unknown command=" << aCommand << " arg=" << outArg);
        return RV_ERROR_INVALID_ARG;
    }
}

int CTcpTransport::GetAlive(int& aIsAlive) {
    aIsAlive = 0;
    if (!m_socket.IsOpen())
        return RV_ERROR_NOT_AVAILABLE;
    char byte;
    const int count = m_socket.Receive(&byte, 1, MSG_PEEK);
    aIsAlive = count > 0 || (count < 0 && errno == WSAEWOULDBLOCK);
    return RV_OK;
}
