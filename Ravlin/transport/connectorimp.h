#pragma once

#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/transport/internalconnector.h"
#include "Ravlin/transport/transportinterface.h"

#include <memory>

// The IConnector around one connection engine, used on one network thread. It never indicates from inside
// AsyncConnect. It has no time limit of its own: the thread proxy around it applies that.
class CConnectorWrapper final : public CReferenceCountedT<IConnector, CReferenceControlT<CMutexWrapper>>,
                                private CTimerWrapperSink {
public:
    ~CConnectorWrapper() override { Finish(); }

    // Makes the engine for a ConnectionType, once. Defined with the connection manager, which knows them all.
    int Initialize(DWORD aType);

    int AsyncConnect(IAcceptorConnectorSink* aSink, const CNetAddress& aPeer, CTimeValueWrapper* aTimeout,
                     const std::string& aConnectString, const CNetAddress* aLocal) override;
    int CancelConnect() override;

    // Called by the engine, which is cancelled and may be deleted during the call.
    void OnConnectResult(int aResult, ITransport* aTransport);

private:
    void OnTimer(CTimerWrapper* aTimer) override;
    void Finish();

    IAcceptorConnectorSink* m_sink = nullptr;
    std::unique_ptr<IInternalConnector> m_connector;
    CTimerWrapper m_failureTimer;
    bool m_isDone = true;
};
