/*
 * Turns a listening TCP socket into new transports for one sink. StartListen opens, binds and
 * listens, then registers the acceptor with the current thread's reactor for accept events.
 * OnInput accepts a connection into a fresh CTcpTransport, makes it non-blocking and hands it to
 * the sink. StopListen undoes all of this, and also cleans up after a start that failed halfway.
 */
#include "Ravlin/transport/acceptimp.h"

#include "Ravlin/transport/tcptransport.h"
#include "Tesmor/smartpointer.h"

#include <cerrno>

namespace {

constexpr int kBacklog = 1024;

} // namespace

int CTcpAcceptor::StartListen(IAcceptorConnectorSink* aSink, const CNetAddress& aLocal) {
    LOG_ASSERT_RETURN(m_socket.GetHandle() == OS_INVALID_HANDLE, RV_ERROR_ALREADY_INITIALIZED);
    m_sink = aSink;
    // Listen_i can fail with the socket already open, so StopListen closes it and forgets the sink
    // before the error is returned.
    if (const int rv = Listen_i(aLocal); RV_FAILED(rv)) {
        StopListen(rv);
        return rv;
    }
    LOG_TRACE_THIS(LOG_INFO, "CTcpAcceptor::StartListen, ip=" << aLocal.GetIpString()
                                                              << " port=" << aLocal.GetPort()
                                                              << " sink=" << aSink << " fd=" << GetHandle());
    return RV_OK;
}

int CTcpAcceptor::Listen_i(const CNetAddress& aLocal) {
    const bool opened = m_socket.OpenSocket(SOCK_STREAM) == 0;
    if (!opened || m_socket.BindSocket(aLocal) != 0) {
        // Saved first, because building the log line may call functions that change errno.
        const int error = errno;
        LOG_TRACE_THIS(LOG_ERROR, "CTcpAcceptor::StartListen, " << (opened ? "bind()" : "Open()")
                                                                << " failed! ip=" << aLocal.GetIpString()
                                                                << " port=" << aLocal.GetPort()
                                                                << " err=" << error);
        return RV_ERROR_NETWORK_SOCKET_ERROR;
    }
    if (m_socket.Listen(kBacklog) != 0) {
        LOG_TRACE_THIS(LOG_ERROR, "CTcpAcceptor::StartListen, listen() failed! err=" << errno);
        return RV_ERROR_NETWORK_SOCKET_ERROR;
    }

    CThreadWrapper* thread = CThreadManager::Instance()->GetCurrentThread();
    if (const int rv = thread->GetReactor()->RegisterHandler(this, ACCEPT_MASK); RV_FAILED(rv)) {
        LOG_TRACE_THIS(LOG_ERROR, "CTcpAcceptor::StartListen, RegisterHandler failed! rv=" << rv);
        return rv;
    }
    // Set only once registration has succeeded, so a non-null m_thread means that StopListen has a
    // handler to remove.
    m_thread = thread;
    return RV_OK;
}

int CTcpAcceptor::StopListen(int aReason) {
    // The handler is removed before the socket closes, while GetHandle still returns the
    // registered handle. Clearing m_thread makes a repeated stop, such as the destructor's, skip
    // the removal.
    if (CThreadWrapper* thread = std::exchange(m_thread, nullptr))
        thread->GetReactor()->RemoveHandler(this);
    m_socket.CloseSocket(aReason);
    m_sink = nullptr;
    return RV_OK;
}

int CTcpAcceptor::OnInput(int /*aHandle*/) {
    // Holds a reference for the length of this call. The failure returns below release it, and a
    // sink that wants to keep the transport needs a reference of its own.
    const CSmartPointerT<CTcpTransport> transport(new CTcpTransport(m_thread));
    CTcpSocket& socket = transport->GetSocket();
    CNetAddress peer;
    if (m_socket.Accept(socket, peer) != 0) {
        LOG_TRACE_THIS(LOG_WARN, "CTcpAcceptor::OnInput, accept() failed! err=" << errno);
        return kHandled;
    }
    if (socket.SetNonBlocking() != 0) {
        LOG_TRACE_THIS(LOG_ERROR, "CTcpAcceptor::OnInput, Enable(NON_BLOCK) failed! err=" << errno);
        return kHandled;
    }

    LOG_TRACE_THIS(LOG_INFO, "CTcpAcceptor::OnInput, ip=" << peer.GetIpString() << " port=" << peer.GetPort()
                                                          << " fd=" << socket.GetHandle()
                                                          << " trpt=" << transport.Get());
    if (m_sink)
        m_sink->OnConnectIndication(RV_OK, transport.Get(), this);
    return kHandled;
}

int CTcpAcceptor::OnClose(int aHandle, int aMask) {
    LOG_TRACE_THIS(LOG_ERROR, "CTcpAcceptor::OnClose, unexpected! fd=" << aHandle << " mask=" << aMask);
    return kHandled;
}
