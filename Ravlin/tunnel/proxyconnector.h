#pragma once

#include "Ravlin/proxy/proxywalk.h"
#include "Ravlin/transport/connectorimp.h"
#include "Ravlin/tunnel/httpproxyconnector.h"
#include "Ravlin/tunnel/socksproxyconnector.h"

// The engine of CONN_TYPE_PROXY. It goes through the proxy manager's candidates for the destination, each
// once and in order, until it reaches one; that proxy's answer is final. "Connect directly" ends the search
// too. The transport that it gives to its upper object is a plain one that names the destination as its peer.
class CProxyConnectorT final : public IInternalConnector, private ITunnelSink, private IObserver {
public:
    explicit CProxyConnectorT(CConnectorWrapper& aUpper) : m_upper(aUpper) {}

    int Connect(const CNetAddress& aPeer, const CNetAddress* aLocal) override;
    int CancelConnect() override;

private:
    void OnObserve(const char* aTopic, void* aData) override;
    void OnTunnelOpen(ITransport& aTransport, std::string aEarlyData) override;
    void OnProxyUnreachable(int aReason) override;
    void OnTunnelFailed(int aReason) override;

    // True when a tunnel has started, or the candidates are still being downloaded.
    bool TryNextProxy();

    CConnectorWrapper& m_upper;
    CNetAddress m_destination;
    CProxyWalk m_walk{*this};
    CHttpProxyConnectorT m_httpTunnel{*this};
    CSocksProxyConnectorT m_socksTunnel{*this};
};
