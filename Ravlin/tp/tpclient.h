#pragma once

#include "Ravlin/tp/tpbase.h"

#include <string>
#include <utility>

// The calling side of the handshake, over CTPBase or CTPUdpBase. It is the sink of the plain connector, and
// reports one result to aSink in the name of aConnector. Both are borrowed until then, or until the cancel.
template <class Connection>
class CTPClientT : public Connection {
public:
    void OnConnectIndication(int aResult, ITransport* aTransport,
                             IAcceptorConnectorId* /*aSource*/) override {
        if (m_bHandShakeCancelled) {
            if (aTransport)
                aTransport->Disconnect(RV_OK);
        } else if (aResult != RV_OK) {
            Report(aResult);
        } else if (this->Attach(aTransport)) {
            SendConnReq();
        } else {
            this->End(RV_ERROR_NETWORK_CONNECT_ERROR, RV_ERROR_NETWORK_CONNECT_ERROR);
        }
    }

    // Closes a connection that is not open yet; nothing is reported. One that has been open is left alone.
    void CancelHandShake() {
        LOG_TRACE_THIS(LOG_INFO,
                       this->m_className << "::CancelHandShake, m_bConnectOnceMade=" << m_bConnectOnceMade);
        if (m_bConnectOnceMade)
            return;
        m_bHandShakeCancelled = true;
        m_connectSink = nullptr;
        this->Close(RV_OK);
    }

protected:
    CTPClientT(const char* aClassName, std::string aConnectString, CThreadWrapper* aThread,
               IAcceptorConnectorSink* aSink, IConnector* aConnector)
        : Connection(aClassName, aThread, std::move(aConnectString), false),
          m_connectSink(aSink),
          m_connector(aConnector) {}

    virtual void SendConnReq() = 0;

    void OnHandshakeFailed() override { Report(RV_ERROR_NETWORK_CONNECT_ERROR); }

    void Open() {
        this->m_timer.Cancel();
        this->m_status = CTPBase::kOpen;
        m_bConnectOnceMade = true;
    }

    // The timer starts after the report, so that the sink can still choose the keepalive interval.
    void ReportOpen() {
        const CSmartPointerT<CTPBase> self(this);
        Report(RV_OK);
        if (this->IsOnOwnThread() && this->m_status == CTPBase::kOpen)
            this->StartPeriodicTimer();
    }

    void Report(int aResult) {
        if (IAcceptorConnectorSink* sink = std::exchange(m_connectSink, nullptr))
            sink->OnConnectIndication(aResult, aResult == RV_OK ? this : nullptr, m_connector);
    }

    bool m_bConnectOnceMade = false;
    bool m_bHandShakeCancelled = false;

private:
    IAcceptorConnectorSink* m_connectSink;
    IConnector* const m_connector;
};
