#pragma once

#include "Ravlin/message/httpproxyinfo.h"
#include "Ravlin/transport/internalconnector.h"
#include "Ravlin/transport/transportinterface.h"
#include "Tesmor/log.h"
#include "Tesmor/smartpointer.h"

#include <string>

// Hears how one attempt at a tunnel has ended, never from inside Connect. It may delete the tunnel connector
// or start it again during the call.
class ITunnelSink {
public:
    // The transport is lent. aEarlyData is what the destination sent right behind the proxy's answer.
    virtual void OnTunnelOpen(ITransport& aTransport, std::string aEarlyData) = 0;

    // The proxy was never asked, so another one may be.
    virtual void OnProxyUnreachable(int aReason) = 0;

    // The proxy refused, or broke off the exchange.
    virtual void OnTunnelFailed(int aReason) = 0;

protected:
    ~ITunnelSink() = default;
};

// Asks one proxy for a tunnel to a destination. Lives on a network thread.
class CTunnelConnector : public IInternalConnector {
public:
    // Comes before each Connect; CancelConnect forgets it.
    void SetProxyInfo(CHttpProxyInfo* inProxyInfo) {
        LOG_ASSERT_RETURN(inProxyInfo, void());
        m_proxyInfo = inProxyInfo;
    }

protected:
    explicit CTunnelConnector(ITunnelSink& aUpper) : m_upper(aUpper) {}

    void ReportUnreachable(int aReason) {
        CancelConnect();
        m_upper.OnProxyUnreachable(aReason);
    }

    void ReportFailure(int aReason) {
        CancelConnect();
        m_upper.OnTunnelFailed(aReason == RV_OK ? RV_ERROR_NETWORK_SOCKET_ERROR : aReason);
    }

    ITunnelSink& m_upper;
    CSmartPointerT<CHttpProxyInfo> m_proxyInfo;
};
