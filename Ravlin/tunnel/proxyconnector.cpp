#include "Ravlin/tunnel/proxyconnector.h"

#include "Ravlin/core/singleton.h"
#include "Ravlin/proxy/proxymgr.h"

#include <utility>

int CProxyConnectorT::Connect(const CNetAddress& aPeer, const CNetAddress* /*aLocal*/) {
    CancelConnect();
    m_destination = aPeer;
    return TryNextProxy() ? RV_OK : kConnectFailed;
}

int CProxyConnectorT::CancelConnect() {
    m_httpTunnel.CancelConnect();
    m_socksTunnel.CancelConnect();
    m_walk.Reset();
    return RV_OK;
}

void CProxyConnectorT::OnObserve(const char* /*aTopic*/, void* /*aData*/) {
    if (!TryNextProxy())
        OnTunnelFailed(RV_ERROR_NETWORK_NO_PROXY);
}

void CProxyConnectorT::OnTunnelOpen(ITransport& aTransport, std::string aEarlyData) {
    // A destination that has spoken and closed already must still be heard.
    int isAlive = 0;
    aTransport.GetOption(TP_OPT_TRANSPORT_ALIVE, &isAlive);
    if (!isAlive && aEarlyData.empty()) {
        OnTunnelFailed(RV_ERROR_NETWORK_SOCKET_ERROR);
        return;
    }

    int handle = OS_INVALID_HANDLE;
    int noHandle = OS_INVALID_HANDLE;
    aTransport.GetOption(TP_OPT_TRANSPORT_FD, &handle);
    aTransport.SetOption(TP_OPT_TRANSPORT_FD, &noHandle);

    const CSmartPointerT transport(new CTcpTransport(CThreadManager::Instance()->GetCurrentThread()));
    transport->GetSocket().Attach(handle);
    transport->SetEarlyData(std::move(aEarlyData));
    transport->SetOption(TP_OPT_TRANSPORT_PEER_ADDR, &m_destination);
    m_upper.OnConnectResult(RV_OK, transport.Get());
}

void CProxyConnectorT::OnProxyUnreachable(int aReason) {
    if (!TryNextProxy())
        OnTunnelFailed(aReason);
}

void CProxyConnectorT::OnTunnelFailed(int aReason) {
    m_upper.OnConnectResult(aReason, nullptr);
}

bool CProxyConnectorT::TryNextProxy() {
    CProxyManager* manager = CSingletonT<CProxyManager>::Instance();
    for (;;) {
        CSmartPointerT<CHttpProxyInfo> proxy;
        const ProxyLookupResult answer =
            manager->GetProxyInfo(m_destination.GetHostOrIpString(), m_destination.GetPort(), m_walk, proxy);
        if (!proxy)
            return answer == PROXY_LOOKUP_PENDING;

        CTunnelConnector* tunnel = &m_httpTunnel;
        if (proxy->GetType() >= PROXY_TYPE_SOCKS4)
            tunnel = &m_socksTunnel;
        tunnel->SetProxyInfo(proxy.Get());
        if (tunnel->Connect(m_destination, nullptr) == RV_OK)
            return true;
        tunnel->CancelConnect();
    }
}
