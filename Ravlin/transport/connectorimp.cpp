/*
 * Drives one connection engine and passes its result, or a failure reported by the timer, to the
 * sink at most once per attempt, with Finish closing the attempt before the sink is called.
 */
#include "Ravlin/transport/connectorimp.h"

#include "Tesmor/smartpointer.h"

int CConnectorWrapper::AsyncConnect(IAcceptorConnectorSink* aSink, const CNetAddress& aPeer,
                                    CTimeValueWrapper* /*aTimeout*/, const std::string& /*aConnectString*/,
                                    const CNetAddress* aLocal) {
    m_sink = aSink;
    m_isDone = false;
    const int rv = m_connector->Connect(aPeer, aLocal);
    if (rv != IInternalConnector::kConnectFailed)
        return rv;
    return m_failureTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
}

int CConnectorWrapper::CancelConnect() {
    Finish();
    m_sink = nullptr;
    return RV_OK;
}

void CConnectorWrapper::OnConnectResult(int aResult, ITransport* aTransport) {
    // Cancelling makes the engine drop its own reference.
    const CSmartPointerT<ITransport> transport(aTransport);
    Finish();
    if (auto* sink = std::exchange(m_sink, nullptr))
        sink->OnConnectIndication(aResult, aTransport, this);
}

void CConnectorWrapper::OnTimer(CTimerWrapper* /*aTimer*/) {
    OnConnectResult(RV_ERROR_NETWORK_CONNECT_ERROR, nullptr);
}

void CConnectorWrapper::Finish() {
    // The flag is set before the engine is cancelled, so a nested or repeated call does nothing.
    // It starts out true, so a wrapper that never connected does not touch m_connector, which may
    // still be null.
    if (std::exchange(m_isDone, true))
        return;
    m_connector->CancelConnect();
    m_failureTimer.Reset();
}
