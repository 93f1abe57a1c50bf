#pragma once

#include "Ravlin/tp/tpclient.h"
#include "Ravlin/tp/tpserver.h"

#include <string>

// Sends its connect request once, and takes the time to the response as the first round trip. The handshake
// has no time limit of its own, unless the keepalive interval is set while it runs.
class CTcpTPClient final : public CTPClientT<CTPBase> {
public:
    CTcpTPClient(std::string aConnectString, CThreadWrapper* aThread, IAcceptorConnectorSink* aSink,
                 IConnector* aConnector);

    void OnDisconnect(int aReason, ITransport* aTransport) override;

private:
    class COnRecvConnRespMsg;

    void OnRecvConnResp() override;
    void OnRecvDisconn(int aReason) override;
    void OnHandshakeTimer() override;
    void SendConnReq() override;

    uint32_t m_requestTime = 0;
};

class CTcpTPServer final : public CTPServerT<CTPBase> {
public:
    explicit CTcpTPServer(TPListener& aListener) : CTPServerT("CTcpTPServer", aListener) {}
};
