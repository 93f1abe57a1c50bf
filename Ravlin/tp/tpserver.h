#pragma once

#include "Ravlin/tp/tpbase.h"

#include <utility>

// What servers in their handshake know of the acceptor. They count it in the acceptor's place, so that they
// never keep an acceptor listening which its user has released. Used on the listening thread.
struct TPListener : CReferenceControlT<CMutexWrapper> {
    // Null once the acceptor has stopped; then the acceptor may be gone.
    IAcceptorConnectorSink* upperSink = nullptr;
    IAcceptor* acceptor = nullptr;
    CThreadWrapper* thread = nullptr;
    LBStrategy strategy = LB_CURRENT_THREAD;
};

// The answering side of the handshake, over CTPBase or CTPUdpBase. Until the connect request arrives it owns
// itself, for a minute at most; then it is offered once to the listener's sink, and closes unless that keeps
// it.
template <class Connection>
class CTPServerT : public Connection {
public:
    void OnConnectIndication(int /*aResult*/, ITransport* aTransport,
                             IAcceptorConnectorId* /*aSource*/) override {
        m_self = this;
        this->m_timer.Schedule(this, kRequestTimeout, 1);
        if (!this->Attach(aTransport))
            this->Close(RV_ERROR_NETWORK_CONNECT_ERROR);
    }

    void OnDisconnect(int aReason, ITransport* aTransport) override {
        LOG_TRACE_THIS(LOG_INFO, this->m_className << "::OnDisconnect(), aReason = " << aReason
                                                   << ", aTrptId = " << aTransport
                                                   << " m_status=" << this->m_status);
        this->End(RV_ERROR_NETWORK_CONNECT_ERROR, aReason);
    }

protected:
    CTPServerT(const char* aClassName, TPListener& aListener)
        : Connection(aClassName, aListener.thread, {}, true), m_listener(&aListener) {
        this->m_strategy = aListener.strategy;
    }

    // Only the first request counts.
    void OnRecvConnReq(const TPPdu& aPdu) override {
        if (this->m_status != CTPBase::kHandshaking)
            return;
        if (!m_listener->upperSink) {
            this->Close(RV_OK);
            return;
        }
        m_bGetConnReq = true;
        this->m_connectString = aPdu.connectString;
        this->SendPdu(EncodeConnResp());
        this->m_status = CTPBase::kOpen;
        this->StartPeriodicTimer();

        const CSmartPointerT<CTPBase> self = std::move(m_self);
        const CSmartPointerT<TPListener> listener = std::move(m_listener);
        listener->upperSink->OnConnectIndication(RV_OK, this, listener->acceptor);
    }

    void OnHandshakeTimer() override {
        LOG_TRACE_THIS(LOG_INFO, this->m_className << "::OnTimer, m_bGetConnReq=" << m_bGetConnReq
                                                   << " ref=" << this->CountReferences()
                                                   << " m_status=" << this->m_status);
        this->Close(RV_OK);
    }

    void OnClosed() override {
        Connection::OnClosed();
        m_self.Reset();
    }

    bool m_bGetConnReq = false;

private:
    static constexpr CTimeValueWrapper kRequestTimeout{60};

    // Both are held only during the handshake.
    CSmartPointerT<TPListener> m_listener;
    CSmartPointerT<CTPBase> m_self;
};
