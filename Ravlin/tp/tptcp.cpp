#include "Ravlin/tp/tptcp.h"

#include "Ravlin/core/msg.h"
#include "Ravlin/core/threadmgr.h"
#include "Ravlin/core/threadwrapper.h"
#include "Tesmor/log.h"

#include <utility>

class CTcpTPClient::COnRecvConnRespMsg final : public IMsg {
public:
    explicit COnRecvConnRespMsg(CTcpTPClient* aClient) : m_client(aClient) {}

    int OnMsgHandled() override {
        m_client->OnRecvConnResp();
        return RV_OK;
    }

private:
    const CSmartPointerT<CTcpTPClient> m_client;
};

CTcpTPClient::CTcpTPClient(std::string aConnectString, CThreadWrapper* aThread, IAcceptorConnectorSink* aSink,
                           IConnector* aConnector)
    : CTPClientT("CTcpTPClient", std::move(aConnectString), aThread, aSink, aConnector) {}

void CTcpTPClient::SendConnReq() {
    m_requestTime = GetTickCount();
    SendPdu(EncodeConnReq(m_connectString));
}

void CTcpTPClient::OnRecvConnResp() {
    if (m_thread.load()->GetType() != CThreadManager::TT_NETWORK) {
        LOG_TRACE_THIS(LOG_WARN, "CTcpTPClient::OnRecvConnResp, get conn resp in non-network thread");
        m_timer.Reset();
        m_thread = CThreadManager::Instance()->GetDefaultNetworkThread();
        m_thread.load()->GetMsgQueue()->Post(new COnRecvConnRespMsg(this));
        return;
    }
    if (m_status != kHandshaking)
        return;
    m_meter.SetRtt(GetTickCount() - m_requestTime);
    LOG_TRACE_THIS(LOG_INFO, "CTcpTPClient::OnRecvConnResp, m_dwCurrentRTT=" << m_meter.GetRtt());
    Open();
    ReportOpen();
}

void CTcpTPClient::OnHandshakeTimer() {
    Close(RV_ERROR_NETWORK_CONNECT_TIMEOUT);
    Report(RV_ERROR_NETWORK_CONNECT_TIMEOUT);
}

void CTcpTPClient::OnRecvDisconn(int aReason) {
    LOG_TRACE_THIS(LOG_INFO, "CTcpTPClient::OnRecvDisconn(), Normal disconnect, aReason = " << aReason);
    End(RV_OK, aReason);
}

void CTcpTPClient::OnDisconnect(int aReason, ITransport* /*aTransport*/) {
    LOG_TRACE_THIS(LOG_INFO,
                   "CTcpTPClient::OnDisconnect(), None Reconnection Disconnect, aReason=" << aReason);
    End(RV_ERROR_NETWORK_CONNECT_ERROR, aReason);
}
