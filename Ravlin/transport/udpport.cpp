#include "Ravlin/transport/udpport.h"

#include "Ravlin/core/netthreadmgr.h"
#include "Ravlin/transport/udptransport.h"

#include <cerrno>
#include <vector>

namespace {

constexpr int kSocketBufferSize = 262144;
constexpr auto kHex = CLogWrapper::HEX;

UdpPortKey KeyOf(const CNetAddress& aAddress) {
    return static_cast<UdpPortKey>(aAddress.GetIpAddr()) << 16 | aAddress.GetSockAddr().sin_port;
}

} // namespace

CUdpPort::CUdpPort(CUdpPortManager& aManager)
    : m_manager(aManager), m_thread(CThreadManager::Instance()->GetCurrentThread()) {
    LOG_TRACE_THIS(LOG_INFO, "CUdpPort::CUdpPort");
    CNetworkThreadManager::Instance()->GetThreadBuffers(m_thread->GetId(), m_gatherArray, m_receiveBuffer);
}

CUdpPort::~CUdpPort() {
    LOG_TRACE_THIS(LOG_INFO, "CUdpPort::~CUdpPort");
    Close();
}

int CUdpPort::Open(const CNetAddress& aLocal, const CNetAddress* aPeer) {
    if (m_socket.OpenUdpSocket(aLocal) != 0) {
        const int error = errno;
        LOG_TRACE_THIS(LOG_ERROR, "CUdpPort::Open, socket Open failed! addr=" << aLocal.GetIpString()
                                                                              << " port=" << aLocal.GetPort()
                                                                              << " err=" << error);
        return RV_ERROR_NETWORK_SOCKET_ERROR;
    }
    if (const int rv = LearnLocalAddr(aLocal.GetIpAddr() == INADDR_ANY ? aPeer : nullptr); RV_FAILED(rv))
        return rv;

    m_socket.SetSockOpt(SOL_SOCKET, SO_SNDBUF, kSocketBufferSize);
    m_socket.SetSockOpt(SOL_SOCKET, SO_RCVBUF, kSocketBufferSize);
    if (const int rv = m_thread->GetReactor()->RegisterHandler(this, READ_MASK | WRITE_MASK); RV_FAILED(rv)) {
        LOG_TRACE_THIS(LOG_WARN, "CUdpPort::Open, RegisterHandler failed! rv=" << rv);
        return rv;
    }
    m_isRegistered = true;
    LOG_TRACE_THIS(LOG_INFO, "CUdpPort::Open, fd=0x" << kHex << GetHandle() << " ip=" << m_local.GetIpString()
                                                     << " port=" << m_local.GetPort());
    return RV_OK;
}

int CUdpPort::LearnLocalAddr(const CNetAddress* aPeer) {
    // Connecting makes the system choose the interface, and sends nothing. A spare socket does it, because on
    // some systems a socket loses its port when the association is dissolved.
    CUdpSocket probe;
    if (aPeer && (probe.OpenSocket(SOCK_DGRAM) != 0 || probe.Connect(*aPeer) != 0)) {
        LOG_TRACE_THIS(LOG_ERROR, "CUdpPort::Open, socket connect failed! err=" << errno);
        return RV_ERROR_NETWORK_SOCKET_ERROR;
    }
    CNetAddress route;
    if (m_socket.GetLocalAddr(m_local) != 0 || (aPeer && probe.GetLocalAddr(route) != 0)) {
        LOG_TRACE_THIS(LOG_ERROR, "CUdpPort::Open, GetLocalAddr failed! err=" << errno);
        return RV_ERROR_NETWORK_SOCKET_ERROR;
    }
    if (aPeer)
        m_local.SetIpAddr(route.GetIpAddr());
    return RV_OK;
}

void CUdpPort::Close() {
    if (std::exchange(m_isRegistered, false))
        m_thread->GetReactor()->RemoveHandler(this);
    m_socket.CloseSocket(RV_OK);
}

int CUdpPort::Connect(const CNetAddress& aPeer, CSmartPointerT<CUdpTransport>& aTransport) {
    LOG_ASSERT_RETURN(m_thread->IsCurrent(), RV_ERROR_THREAD_NOT_MATCH);
    if (FindTransport(aPeer)) {
        LOG_TRACE_THIS(LOG_WARN, "CUdpPort::Connect, transport found!");
        return RV_ERROR_FOUND;
    }
    aTransport = AddTransport(aPeer, false);
    LOG_TRACE_THIS(LOG_INFO, "CUdpPort::Connect, connect() successful. localip="
                                 << m_local.GetIpString() << " port=" << m_local.GetPort()
                                 << " peerip=" << aPeer.GetIpString() << " port=" << aPeer.GetPort()
                                 << " fd=0x" << kHex << GetHandle());
    return RV_OK;
}

int CUdpPort::StartListen(IAcceptorConnectorSink* aSink, IAcceptor* aAcceptor) {
    if (m_acceptor) {
        LOG_TRACE_THIS(LOG_WARN, "CUdpPort::StartListen, already listen!");
        return RV_ERROR_ALREADY_INITIALIZED;
    }
    LOG_ASSERT_RETURN(m_thread->IsCurrent(), RV_ERROR_THREAD_NOT_MATCH);
    m_acceptor = aAcceptor;
    m_sink = aSink;
    LOG_TRACE_THIS(LOG_INFO,
                   "CUdpPort::StartListen, ip=" << m_local.GetIpString() << " port=" << m_local.GetPort()
                                                << " sink=" << aSink << " fd=0x" << kHex << GetHandle());
    return RV_OK;
}

template <class Visit>
void CUdpPort::ForEachTransport(Visit aVisit) {
    std::vector<UdpPortKey> peers;
    for (const auto& entry : m_transports)
        peers.push_back(entry.first);
    for (const UdpPortKey peer : peers) {
        if (const auto found = m_transports.find(peer); found != m_transports.end())
            aVisit(*found->second);
    }
}

int CUdpPort::StopListen() {
    LOG_TRACE_THIS(LOG_INFO, "CUdpPort::StopListen, m_acceptor=" << m_acceptor);
    if (!m_acceptor)
        return RV_OK;

    // Their users hear of it as of any other end from below.
    const CSmartPointerT<CUdpPort> self(this);
    ForEachTransport([this](CUdpTransport& aTransport) {
        if (aTransport.IsPassive())
            aTransport.OnClose(GetHandle(), CLOSE_MASK);
    });
    m_acceptor = nullptr;
    m_sink = nullptr;
    if (m_transports.empty()) {
        LOG_TRACE_THIS(LOG_INFO, "CUdpPort::StopListen, transport empty.");
        m_manager.RemovePort(this);
    }
    return RV_OK;
}

CUdpTransport* CUdpPort::FindTransport(const CNetAddress& aPeer) const {
    const auto found = m_transports.find(KeyOf(aPeer));
    return found != m_transports.end() ? found->second : nullptr;
}

CSmartPointerT<CUdpTransport> CUdpPort::AddTransport(const CNetAddress& aPeer, bool aIsPassive) {
    return m_transports[KeyOf(aPeer)] = new CUdpTransport(*this, aPeer, aIsPassive);
}

void CUdpPort::RemoveTransport(const CNetAddress& aPeer) {
    m_transports.erase(KeyOf(aPeer));
    if (!m_acceptor && m_transports.empty()) {
        LOG_TRACE_THIS(LOG_INFO, "CUdpPort::RemoveTransport, transport & acceptor empty.");
        m_manager.RemovePort(this);
    }
}

int CUdpPort::OnInput(int aHandle) {
    const CSmartPointerT<CUdpPort> self(this);
    CNetAddress source;
    while (m_socket.IsOpen()) {
        const int size = m_socket.RecvFrom(m_receiveBuffer, kReceiveBufferSize, source);
        const int error = errno;
        if (size == 0 || (size < 0 && error == WSAEWOULDBLOCK))
            break;

        CUdpTransport* transport = FindTransport(source);
        if (size < 0 && error == WSAEMSGSIZE) {
            // Whoever sent it, one datagram must not end a connection.
            LOG_TRACE_THIS(LOG_WARN, "CUdpPort::OnInput, datagram too large, dropped. ip="
                                         << source.GetIpString() << " port=" << source.GetPort());
            continue;
        }
        if (size < 0) {
            LOG_TRACE_THIS(LOG_WARN, "CUdpPort::OnInput, RecvFrom() failed! ip="
                                         << source.GetIpString() << " port=" << source.GetPort()
                                         << " nRecv=" << size << " err=" << error);
            if (transport)
                transport->OnClose(aHandle, READ_MASK);
            break;
        }
        if (transport)
            transport->OnDatagram(m_receiveBuffer, size);
        else if (m_acceptor)
            AcceptPeer(source, size);
    }
    return kHandled;
}

void CUdpPort::AcceptPeer(const CNetAddress& aPeer, int aDatagramSize) {
    const CSmartPointerT<CUdpTransport> transport = AddTransport(aPeer, true);
    LOG_TRACE_THIS(LOG_INFO, "CUdpPort::OnInput, src_ip="
                                 << aPeer.GetIpString() << " src_port=" << aPeer.GetPort()
                                 << " dst_ip=" << m_local.GetIpString() << " dst_port=" << m_local.GetPort());
    m_sink->OnConnectIndication(RV_OK, transport.Get(), m_acceptor);
    transport->OnDatagram(m_receiveBuffer, aDatagramSize);
}

int CUdpPort::OnClose(int aHandle, int aMask) {
    LOG_TRACE_THIS(LOG_INFO, "CUdpPort::OnClose, fd=0x" << kHex << aHandle << " inMask=" << aMask);
    const CSmartPointerT<CUdpPort> self(this);
    m_isRegistered = false;
    ForEachTransport([&](CUdpTransport& aTransport) { aTransport.OnClose(aHandle, aMask); });
    return kHandled;
}

int CUdpPortManager::Connect(CSmartPointerT<CUdpTransport>& aTransport, const CNetAddress& aPeer,
                             const CNetAddress* aLocal) {
    // What a name leaves that did not resolve. Some systems would take it for this machine.
    LOG_ASSERT_RETURN(aPeer.GetIpAddr() != INADDR_ANY, RV_ERROR_NETWORK_SOCKET_ERROR);

    CMutexGuardT guard(m_mutex);
    CUdpPort* port = nullptr;
    const int rv = FindOrOpen_l(aLocal ? *aLocal : CNetAddress::s_NullNetAddress, &aPeer, port);
    return RV_SUCCEEDED(rv) ? port->Connect(aPeer, aTransport) : rv;
}

int CUdpPortManager::StartListen(CNetAddress& aLocal, IAcceptor* aAcceptor, IAcceptorConnectorSink* aSink) {
    CMutexGuardT guard(m_mutex);
    CUdpPort* port = nullptr;
    if (const int rv = FindOrOpen_l(aLocal, nullptr, port); RV_FAILED(rv))
        return rv;
    aLocal = port->GetLocalAddr();
    return port->StartListen(aSink, aAcceptor);
}

int CUdpPortManager::StopListen(const CNetAddress& aLocal) {
    CMutexGuardT guard(m_mutex);
    const auto found = m_ports.find(KeyOf(aLocal));
    return found != m_ports.end() ? found->second->StopListen() : RV_OK;
}

// The port is deleted a timer pass later, but its address must be free at once.
void CUdpPortManager::RemovePort(CUdpPort* aPort) {
    CMutexGuardT guard(m_mutex);
    aPort->Close();
    m_ports.erase(KeyOf(aPort->GetLocalAddr()));
}

int CUdpPortManager::FindOrOpen_l(const CNetAddress& aLocal, const CNetAddress* aPeer, CUdpPort*& aPort) {
    if (const auto found = m_ports.find(KeyOf(aLocal)); found != m_ports.end()) {
        aPort = found->second.Get();
        return RV_OK;
    }

    const CSmartPointerT<CUdpPort> port(new CUdpPort(*this));
    int rv = port->Open(aLocal, aPeer);
    if (RV_SUCCEEDED(rv) && !m_ports.emplace(KeyOf(port->GetLocalAddr()), port).second)
        rv = RV_ERROR_FOUND;
    if (RV_SUCCEEDED(rv))
        aPort = port.Get();
    else
        port->Close();
    return rv;
}
