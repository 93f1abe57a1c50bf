#pragma once

#include "Ravlin/transport/acceptimp.h"
#include "Ravlin/transport/udpport.h"

// Listens on a UDP port, on the network thread that calls StartListen: every new peer is a connection. Those
// connections end with the listening, without a callback.
class CUdpAcceptor final : public CAcceptorBase {
public:
    ~CUdpAcceptor() override { StopListen(RV_OK); }

    int StartListen(IAcceptorConnectorSink* aSink, const CNetAddress& aLocal) override {
        if (m_isListening)
            return RV_ERROR_ALREADY_INITIALIZED;
        m_local = aLocal;
        const int rv = CUdpPortManager::Instance()->StartListen(m_local, this, aSink);
        m_isListening = RV_SUCCEEDED(rv);
        return rv;
    }

    int StopListen(int /*aReason*/) override {
        if (std::exchange(m_isListening, false))
            CUdpPortManager::Instance()->StopListen(m_local);
        return RV_OK;
    }

private:
    bool m_isListening = false;
    CNetAddress m_local;
};
