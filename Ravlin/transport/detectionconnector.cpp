/*
 * Walks through a list of connection kinds, one attempt after another, until one succeeds or the
 * list is used up. DetectConnect resets the run, and StartNextItem launches the next kind through
 * the connection manager. Results arrive in OnConnectIndication, which either moves on or reports
 * to the sink. A kind that fails to start gets there too, by way of a zero-delay timer.
 */
#include "Ravlin/transport/detectionconnector.h"

#include "Ravlin/transport/tpmgr.h"

#include <utility>

int CDetectionConnector::AsyncConnect(IAcceptorConnectorSink* aSink, const CNetAddress& aPeer,
                                      CTimeValueWrapper* aTimeout, const std::string& aConnectString,
                                      const CNetAddress* /*aLocal*/) {
    for (CConnectorItem& item : m_items)
        item.peer = aPeer;
    return DetectConnect(aSink, aTimeout, aConnectString);
}

int CDetectionConnector::CancelConnect() {
    m_failureTimer.Reset();
    if (const CSmartPointerT<IConnector> connector = std::move(m_connector))
        connector->CancelConnect();
    return RV_OK;
}

int CDetectionConnector::AddConnector(DWORD aType, const CNetAddress& aPeer,
                                      const CTimeValueWrapper& /*aTimeout*/) {
    m_items.push_back({aType, aPeer});
    return RV_OK;
}

int CDetectionConnector::DetectConnect(IAcceptorConnectorSink* aSink, CTimeValueWrapper* aTimeout,
                                       const std::string& aConnectString) {
    LOG_ASSERT_RETURN(aSink, RV_ERROR_INVALID_ARG);
    LOG_ASSERT_RETURN(!m_items.empty(), RV_ERROR_NOT_INITIALIZED);
    CancelConnect();

    // The time is split evenly in whole milliseconds: 10000 ms over 3 kinds gives each of them
    // 3333 ms.
    if (aTimeout)
        m_itemTimeout =
            CTimeValueWrapper::FromMsec(aTimeout->GetTotalInMsec() / static_cast<int>(m_items.size()));
    m_sink = aSink;
    m_connectString = aConnectString;
    m_nextItem = 0;
    StartNextItem();
    return RV_OK;
}

void CDetectionConnector::OnConnectIndication(int aResult, ITransport* aTransport,
                                              IAcceptorConnectorId* /*aSource*/) {
    // m_nextItem already points past the kind that has just finished. With two kinds, the first
    // failure finds it at 1, below 2, and starts the second; the next failure finds it at 2 and
    // goes to the sink.
    if (RV_FAILED(aResult) && m_nextItem < m_items.size()) {
        StartNextItem();
        return;
    }
    m_connector.Reset();
    m_sink->OnConnectIndication(aResult, aTransport, this);
}

void CDetectionConnector::OnTimer(CTimerWrapper* /*aTimer*/) {
    OnConnectIndication(m_startFailure, nullptr, nullptr);
}

void CDetectionConnector::OnReferenceDestroy() {
    // Ends the run before the base class arranges the deletion.
    CancelConnect();
    CReferenceControlTimerDeleteT::OnReferenceDestroy();
}

void CDetectionConnector::StartNextItem() {
    const CConnectorItem& item = m_items[m_nextItem++];
    int rv = CTPMgr::Instance()->Connect(item.type, m_connector.Receive(), TS_CALLER_THREAD);
    if (RV_SUCCEEDED(rv)) {
        CTimeValueWrapper* timeout = m_itemTimeout > CTimeValueWrapper::s_zero ? &m_itemTimeout : nullptr;
        rv = m_connector->AsyncConnect(this, item.peer, timeout, m_connectString);
    }
    if (RV_FAILED(rv)) {
        m_startFailure = rv;
        m_failureTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
    }
}
