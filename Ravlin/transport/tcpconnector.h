#pragma once

#include "Ravlin/core/reactor.h"
#include "Ravlin/transport/internalconnector.h"
#include "Ravlin/transport/peerresolver.h"
#include "Tesmor/log.h"
#include "Tesmor/smartpointer.h"

#include <cerrno>

// The engine of a direct TCP connection: resolves the peer's name if it has one, and connects without
// blocking. The transport that it gives to its upper object is not open yet.
template <class Upper, class Transport, class Socket>
class CTcpConnector final : public IInternalConnector, private IEventHandler, private IObserver {
public:
    explicit CTcpConnector(Upper& aUpper) : m_upper(aUpper) {}
    ~CTcpConnector() override { CancelConnect(); }

    int Connect(const CNetAddress& aPeer, const CNetAddress* aLocal) override {
        m_peer = aPeer;
        m_local = aLocal ? *aLocal : CNetAddress::s_NullNetAddress;
        if (!m_peer.GetHostName().empty()) {
            if (const int rv = m_resolver.Resolve(m_peer); RV_FAILED(rv))
                return rv == RV_ERROR_PENDING ? RV_OK : kConnectFailed;
            LOG_TRACE_THIS(LOG_INFO, "CTcpConnector::Connect, resolved ip=" << m_peer.GetIpString());
        }
        if (m_transport) {
            LOG_ASSERT_FAILED("NULL==m_transport");
            return kConnectFailed;
        }

        CThreadWrapper* thread = CThreadManager::Instance()->GetCurrentThread();
        m_transport = new Transport(thread);
        return Connect_i(m_transport->GetSocket(), *thread->GetReactor());
    }

    int CancelConnect() override {
        TakeTransport();
        m_resolver.Cancel();
        return RV_OK;
    }

private:
    int Connect_i(Socket& aSocket, IACEReactor& aReactor) {
        if (aSocket.OpenSocket(SOCK_STREAM) != 0 ||
            (m_local != CNetAddress::s_NullNetAddress && aSocket.BindSocket(m_local) != 0)) {
            const int error = errno;
            LOG_TRACE_THIS(LOG_ERROR, "CTcpConnector::Connect_i, Open() failed! laddr="
                                          << m_local.GetIpString() << " lport=" << m_local.GetPort()
                                          << " err=" << error);
            return kConnectFailed;
        }
        if (aSocket.SetNonBlocking() != 0) {
            LOG_TRACE_THIS(LOG_ERROR, "CTcpConnector::Connect_i, Enable(NON_BLOCK) failed! err=" << errno);
            return kConnectFailed;
        }
        if (RV_FAILED(aReactor.RegisterHandler(this, CONNECT_MASK)))
            return kConnectFailed;
        m_reactor = &aReactor;

        if (aSocket.Connect(m_peer) == 0) {
            LOG_TRACE_THIS(LOG_INFO, "CTcpConnector::Connect, connect return 0.");
            return aReactor.NotifyHandler(this, CONNECT_MASK);
        }
        const int error = errno;
        if (error == WSAEWOULDBLOCK)
            return RV_OK;
        LOG_TRACE_THIS(LOG_ERROR, "CTcpConnector::Connect_i, connect() failed! ip="
                                      << m_peer.GetIpString() << " port=" << m_peer.GetPort()
                                      << "err=" << error);
        return kConnectFailed;
    }

    // Leaves the reactor too: the transport may be opened much later, when the connector is gone.
    CSmartPointerT<Transport> TakeTransport() {
        if (IACEReactor* reactor = std::exchange(m_reactor, nullptr))
            reactor->RemoveHandler(this);
        return std::move(m_transport);
    }

    void Fail(int aResult) {
        CancelConnect();
        m_upper.OnConnectResult(aResult, nullptr);
    }

    int GetHandle() const override {
        LOG_ASSERT_RETURN(m_transport, OS_INVALID_HANDLE);
        return m_transport->GetHandle();
    }

    int OnOutput(int /*aHandle*/) override {
        const CSmartPointerT<Transport> transport = TakeTransport();
        m_upper.OnConnectResult(RV_OK, transport.Get());
        return kHandled;
    }

    int OnClose(int /*aHandle*/, int /*aMask*/) override {
        Fail(RV_ERROR_NETWORK_SOCKET_ERROR);
        return kHandled;
    }

    void OnObserve(const char* /*aTopic*/, void* aData) override {
        if (!CPeerResolver::Succeeded(aData) || Connect(m_peer, &m_local) == kConnectFailed)
            Fail(RV_ERROR_NETWORK_DNS_FAILURE);
    }

    Upper& m_upper;
    CNetAddress m_peer;
    CNetAddress m_local;
    CPeerResolver m_resolver{*this};
    CSmartPointerT<Transport> m_transport;

    // Set while the connector is registered.
    IACEReactor* m_reactor = nullptr;
};
