#pragma once

#include "Ravlin/core/deferreddelete.h"
#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/transport/transportinterface.h"
#include "Tesmor/smartpointer.h"

#include <string>
#include <vector>

// Tries its kinds of connection one at a time, and indicates the first success or the last failure. A kind
// that cannot be started counts as failed. Lives on the thread that starts it, and calls back there, never
// from inside the start. Starting again, or the last release, cancels a run that is under way.
class CDetectionConnector final
    : public CReferenceCountedT<IDetectionConnector,
                                CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>>,
      private IAcceptorConnectorSink,
      private CTimerWrapperSink {
public:
    // Gives every kind this peer.
    int AsyncConnect(IAcceptorConnectorSink* aSink, const CNetAddress& aPeer, CTimeValueWrapper* aTimeout,
                     const std::string& aConnectString, const CNetAddress* aLocal) override;
    int CancelConnect() override;

    int AddConnector(DWORD aType, const CNetAddress& aPeer, const CTimeValueWrapper& aTimeout) override;

    // Without aTimeout, the shares of the last run hold. Without any kind it fails, and nothing follows.
    int DetectConnect(IAcceptorConnectorSink* aSink, CTimeValueWrapper* aTimeout,
                      const std::string& aConnectString) override;

private:
    struct CConnectorItem {
        DWORD type;
        CNetAddress peer;
    };

    void OnConnectIndication(int aResult, ITransport* aTransport, IAcceptorConnectorId* aSource) override;
    void OnTimer(CTimerWrapper* aTimer) override;
    void OnReferenceDestroy() override;

    void StartNextItem();

    std::vector<CConnectorItem> m_items;
    size_t m_nextItem = 0;
    CTimeValueWrapper m_itemTimeout;
    std::string m_connectString;
    IAcceptorConnectorSink* m_sink = nullptr;

    // A connector that was cancelled cannot start again, so each attempt gets a new one.
    CSmartPointerT<IConnector> m_connector;

    // Reports an item that could not be started.
    CTimerWrapper m_failureTimer;
    int m_startFailure = RV_OK;
};
