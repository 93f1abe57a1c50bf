#pragma once

#include "Ravlin/http/httpclient.h"
#include "Ravlin/tunnel/tunnel.h"

// A tunnel through an HTTP proxy, by the CONNECT method. The client answers the proxy's challenges.
class CHttpProxyConnectorT final : public CTunnelConnector, private IHttpClientSink {
public:
    explicit CHttpProxyConnectorT(ITunnelSink& aUpper) : CTunnelConnector(aUpper) {}
    ~CHttpProxyConnectorT() override { CancelConnect(); }

    int Connect(const CNetAddress& aPeer, const CNetAddress* aLocal) override;
    int CancelConnect() override;

private:
    void OnConnect(int aResult, ITransport* aClient) override;
    void OnReceive(CDataPackage& aData, ITransport* aClient) override;
    void OnSend(ITransport* /*aClient*/) override {}
    void OnDisconnect(int aReason, ITransport* /*aClient*/) override { ReportFailure(aReason); }

    CSmartPointerT<CHttpClient> m_client;
};
