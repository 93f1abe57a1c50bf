#include "Ravlin/transport/udptransport.h"

#include "Ravlin/core/netthreadmgr.h"
#include "Ravlin/transport/udpport.h"

#include <cerrno>

CUdpTransport::CUdpTransport(CUdpPort& aPort, const CNetAddress& aPeer, bool aIsPassive)
    : CTransportBase(aPort.GetNetworkThread()), m_udpPort(&aPort), m_peer(aPeer), m_isPassive(aIsPassive) {}

CUdpTransport::~CUdpTransport() {
    Close_t(RV_OK);
}

int CUdpTransport::Close_t(int /*aReason*/) {
    CUdpPort* port = std::exchange(m_udpPort, nullptr);
    if (!port)
        return RV_OK;
    if (std::exchange(m_isLoadAdded, false)) {
        CNetworkThreadManager::Instance()->DecreaseThreadLoad(port->GetNetworkThread()->GetId(),
                                                              LB_CURRENT_THREAD, true, {});
    }
    m_closeTimer.Cancel();
    ReportDrops("closed");
    port->RemoveTransport(m_peer);
    m_bindthread = nullptr;
    return RV_OK;
}

int CUdpTransport::SendData(CDataPackage& aData) {
    if (!m_udpPort) {
        LOG_TRACE_THIS(LOG_WARN, "CUdpTransport::SendData, socket is invalid. port=" << m_udpPort);
        return RV_ERROR_NOT_AVAILABLE;
    }

    iovec* pieces = m_udpPort->GetGatherArray();
    DWORD length = 0;
    const CDataPackage* rest = nullptr;
    const DWORD iovNum = aData.FillIov(pieces, kGatherArraySize, length, rest);
    LOG_ASSERT_RETURN(iovNum > 0, RV_OK);
    if (rest) {
        // Too many blocks to gather, and a datagram cannot be sent in parts.
        const std::string bytes = aData.FlattenPackage();
        CDataPackage whole(bytes);
        return SendData(whole);
    }

    if (m_udpPort->GetSocket().SendVTo(pieces, iovNum, m_peer) >= 0)
        return RV_OK;
    const int error = errno;
    if (error == WSAEWOULDBLOCK)
        return RV_ERROR_PARTIAL_DATA;
    if (error == WSAEMSGSIZE) {
        // The caller's mistake, not the connection's.
        LOG_TRACE_THIS(LOG_WARN, "CUdpTransport::SendData, datagram too large! fillLen="
                                     << length << " addr=" << m_peer.GetIpString()
                                     << " port=" << m_peer.GetPort());
        return RV_ERROR_INVALID_ARG;
    }

    if (!m_closeTimer.IsScheduled())
        m_closeTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
    LOG_TRACE_THIS(LOG_WARN, "CUdpTransport::SendData, SendVTo() failed! fillLen="
                                 << length << " iovNum=" << iovNum << " addr=" << m_peer.GetIpString()
                                 << " port=" << m_peer.GetPort() << " errno=" << error);
    return RV_ERROR_NETWORK_SOCKET_ERROR;
}

void CUdpTransport::OnDatagram(const char* aBytes, int aCount) {
    if (!m_isReceivePaused)
        Deliver(aBytes, aCount);
    else
        ++m_droppedCount;
}

void CUdpTransport::PauseReceiving(bool aPause) {
    if (std::exchange(m_isReceivePaused, aPause) && !aPause)
        ReportDrops("receiving again");
}

void CUdpTransport::ReportDrops(const char* aWhen) {
    if (const unsigned long dropped = std::exchange(m_droppedCount, 0)) {
        LOG_TRACE_THIS(LOG_WARN, "CUdpTransport::ReportDrops, the receiver was behind, "
                                     << aWhen << " after dropping " << dropped << " datagrams. addr="
                                     << m_peer.GetIpString() << " port=" << m_peer.GetPort());
    }
}

void CUdpTransport::OnTimer(CTimerWrapper* /*aTimer*/) {
    OnClose(m_udpPort->GetHandle(), CLOSE_MASK);
}

int CUdpTransport::SetOption(DWORD aCommand, void* inArg) {
    if (!m_udpPort)
        return RV_ERROR_NETWORK_SOCKET_CLOSED;
    LOG_ASSERT_RETURN(inArg, RV_ERROR_INVALID_ARG);

    switch (aCommand) {
    case TP_OPT_TRANSPORT_RCVBUF:
        return SetBufferSize(SO_RCVBUF, "SO_RCVBUF", *static_cast<int*>(inArg));
    case TP_OPT_TRANSPORT_SNDBUF:
        return SetBufferSize(SO_SNDBUF, "SO_SNDBUF", *static_cast<int*>(inArg));
    case TP_OPT_TRANSPORT_TOS:
        return SetTos2Socket(m_udpPort->GetSocket(), *static_cast<int*>(inArg));
    case TP_OPT_BIND_THREAD:
        return CountLoad(static_cast<CTransportBindParam*>(inArg));
    case TP_OPT_TRANSPORT_RECEIVE_PAUSE:
        PauseReceiving(*static_cast<int*>(inArg) != 0);
        return RV_OK;
    default:
        LOG_TRACE_THIS(LOG_WARN,
                       "CUdpTransport::SetOption, unknow inCommand=" << aCommand << " inArg=" << inArg);
        return RV_ERROR_INVALID_ARG;
    }
}

int CUdpTransport::SetBufferSize(int aOption, const char* aName, int aSize) {
    if (m_udpPort->GetSocket().SetSockOpt(SOL_SOCKET, aOption, aSize) == 0)
        return RV_OK;
    LOG_TRACE_THIS(LOG_ERROR, "CUdpTransport::SetOption, SetOption(" << aName << ") failed! err=" << errno);
    return RV_ERROR_NETWORK_SOCKET_ERROR;
}

int CUdpTransport::CountLoad(const CTransportBindParam* optParam) {
    CThreadWrapper* thread = m_udpPort->GetNetworkThread();
    if (!thread->IsCurrent()) {
        LOG_ASSERT_FAILED("IsEqualCurrentThread(m_udpPort->GetNetworkThread()->GetId())");
        return RV_ERROR_UNEXPECTED;
    }
    if (thread != optParam->m_thread) {
        LOG_ASSERT_FAILED("m_udpPort->GetNetworkThread()==optParam->m_thread");
        return RV_ERROR_UNEXPECTED;
    }
    LOG_ASSERT_RETURN(!m_isLoadAdded, RV_OK);

    const int rv = CNetworkThreadManager::Instance()->IncreaseThreadLoad(
        thread->GetId(), optParam->m_strategy, optParam->m_groupId, true);
    m_isLoadAdded = RV_SUCCEEDED(rv);
    if (!m_isLoadAdded) {
        LOG_TRACE_THIS(LOG_WARN, "CUdpTransport::SetOption, TP_OPT_BIND_THREAD, IncreaseThreadLoad failed! "
                                 "threadid="
                                     << thread->GetId());
    }
    return rv;
}

int CUdpTransport::GetOption(DWORD aCommand, void* outArg) {
    if (!m_udpPort)
        return RV_ERROR_NETWORK_SOCKET_CLOSED;
    LOG_ASSERT_RETURN(outArg, RV_ERROR_INVALID_ARG);

    switch (aCommand) {
    case TP_OPT_TRANSPORT_FIO_NREAD:
        if (m_udpPort->GetSocket().GetReadableBytes(*static_cast<DWORD*>(outArg)) == 0)
            return RV_OK;
        LOG_TRACE_THIS(LOG_ERROR,
                       "CUdpTransport::GetOption, (TP_OPT_TRANSPORT_FIO_NREAD) failed! err=" << errno);
        return RV_ERROR_NETWORK_SOCKET_ERROR;
    case TP_OPT_TRANSPORT_FD:
        *static_cast<int*>(outArg) = m_udpPort->GetHandle();
        return RV_OK;
    case TP_OPT_TRANSPORT_LOCAL_ADDR:
        *static_cast<CNetAddress*>(outArg) = m_udpPort->GetLocalAddr();
        return RV_OK;
    case TP_OPT_TRANSPORT_PEER_ADDR:
        *static_cast<CNetAddress*>(outArg) = m_peer;
        return RV_OK;
    case TP_OPT_TRANSPORT_ALIVE:
        *static_cast<int*>(outArg) = 1;
        return RV_OK;
    case TP_OPT_TRANSPORT_TYPE:
        *static_cast<DWORD*>(outArg) = CONN_TYPE_UDP;
        return RV_OK;
    case TP_OPT_TRANSPORT_RCVBUF:
        return GetBufferSize(SO_RCVBUF, "SO_RCVBUF", outArg);
    case TP_OPT_TRANSPORT_SNDBUF:
        return GetBufferSize(SO_SNDBUF, "SO_SNDBUF", outArg);
    case TP_OPT_BIND_THREAD:
        *static_cast<DWORD*>(outArg) = m_udpPort->GetNetworkThread()->GetId();
        return RV_OK;
    default:
        LOG_TRACE_THIS(LOG_WARN,
                       "CUdpTransport::GetOption,unknow inCommand=" << aCommand << " outArg=" << outArg);
        return RV_ERROR_INVALID_ARG;
    }
}

int CUdpTransport::GetBufferSize(int aOption, const char* aName, void* aSize) {
    if (m_udpPort->GetSocket().GetSockOpt(SOL_SOCKET, aOption, aSize) == 0)
        return RV_OK;
    LOG_TRACE_THIS(LOG_ERROR, "CUdpTransport::GetOption, GetOption("
                                  << aName << ") failed! fd=" << m_udpPort->GetHandle() << " err=" << errno);
    return RV_ERROR_NETWORK_SOCKET_ERROR;
}
