#pragma once

#include "Ravlin/transport/peerresolver.h"
#include "Ravlin/transport/tcpconnector.h"
#include "Ravlin/transport/tcptransport.h"
#include "Ravlin/tunnel/socksmessages.h"
#include "Ravlin/tunnel/tunnel.h"

#include <string>

// A tunnel through a SOCKS 4 or SOCKS 5 proxy, as the record's type says. The proxy is always given a numeric
// address, so a destination's name is resolved here.
class CSocksProxyConnectorT final : public CTunnelConnector, private ITransportSink, private IObserver {
public:
    explicit CSocksProxyConnectorT(ITunnelSink& aUpper) : CTunnelConnector(aUpper) {}
    ~CSocksProxyConnectorT() override { CancelConnect(); }

    int Connect(const CNetAddress& aPeer, const CNetAddress* aLocal) override;
    int CancelConnect() override;

    // The outcome of the connection to the proxy.
    void OnConnectResult(int aResult, ITransport* aTransport);

private:
    enum State { SOCKS_STATE_IDLE, SOCKS_STATE_METHOD_SENT, SOCKS_STATE_REQUEST_SENT };

    void OnObserve(const char* aTopic, void* aData) override;
    void OnReceive(CDataPackage& aData, ITransport* aTransport) override;
    void OnSend(ITransport* /*aTransport*/) override {}
    void OnDisconnect(int aReason, ITransport* /*aTransport*/) override { ReportFailure(aReason); }

    int StartNewRequest();

    // Takes a granted reply out of the received bytes.
    SocksReply::Verdict TakeReply();

    bool IsSocks4() const { return m_proxyInfo->GetType() == PROXY_TYPE_SOCKS4; }

    CNetAddress m_destination;
    CPeerResolver m_resolver{*this};
    CTcpConnector<CSocksProxyConnectorT, CTcpTransport, CTcpSocket> m_connector{*this};
    CSmartPointerT<ITransport> m_transport;
    State m_state = SOCKS_STATE_IDLE;
    std::string m_received;
};
