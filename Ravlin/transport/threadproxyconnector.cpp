/*
 * A connect starts in AsyncConnect on the caller's thread, reaches Connect_i on the network thread
 * directly or as a message, and comes back through OnConnectIndication. m_sink ties the two sides
 * together: it is set before the connect starts, and whichever claims it first, the indication or
 * CancelConnect, decides what the user sees. A cancel gives the inner connector up, so a cancelled
 * object can't be started again.
 */
#include "Ravlin/transport/threadproxyconnector.h"

#include "Ravlin/transport/bindparam.h"
#include "Ravlin/transport/threadproxytransport.h"

#include <optional>

class CThreadProxyConnector::CAsyncConnectMsg final : public CProxyMsgT<CThreadProxyConnector> {
public:
    CAsyncConnectMsg(CThreadProxyConnector& aProxy, const CNetAddress& aPeer,
                     const CTimeValueWrapper& aTimeout, const std::string& aConnectString,
                     const CNetAddress* aLocal)
        : CProxyMsgT(aProxy), m_peer(aPeer), m_timeout(aTimeout), m_connectString(aConnectString) {
        // The caller's address may be gone when the message runs, so it is copied; an empty
        // m_local stands for null.
        if (aLocal)
            m_local = *aLocal;
    }

    int OnMsgHandled() override {
        // The caller was told RV_OK long ago, so it is owed an indication.
        const int rv =
            m_threadProxy.Connect_i(m_peer, m_timeout, m_connectString, m_local ? &*m_local : nullptr);
        if (RV_FAILED(rv))
            m_threadProxy.OnConnectIndication(rv, nullptr, nullptr);
        return rv;
    }

private:
    const CNetAddress m_peer;
    const CTimeValueWrapper m_timeout;
    const std::string m_connectString;
    std::optional<CNetAddress> m_local;
};

class CThreadProxyConnector::CCancelConnectMsg final : public CProxyMsgT<CThreadProxyConnector> {
public:
    using CProxyMsgT::CProxyMsgT;
    int OnMsgHandled() override { return m_threadProxy.Cancel_i(); }
};

int CThreadProxyConnector::AsyncConnect(IAcceptorConnectorSink* aSink, const CNetAddress& aPeer,
                                        CTimeValueWrapper* aTimeout, const std::string& aConnectString,
                                        const CNetAddress* aLocal) {
    LOG_ASSERT_RETURN(aSink, RV_ERROR_INVALID_ARG);
    LOG_ASSERT_RETURN(!m_sink && !m_wasCancelled, RV_ERROR_INVALID_STATE);
    int rv = ChooseThreads();
    if (RV_FAILED(rv))
        return rv;

    m_sink = aSink;
    const CTimeValueWrapper timeout = aTimeout ? *aTimeout : CTimeValueWrapper::s_zero;
    if (IsUserOnNetworkThread()) {
        rv = Connect_i(aPeer, timeout, aConnectString, aLocal);
        // With aTimeout given, a failure here is posted as an indication and the call returns the
        // result of the post. Without it, the failure itself is returned and the sink is dropped.
        if (RV_FAILED(rv) && aTimeout)
            rv = PostToUser(new IndicationMsg(*this, rv, nullptr));
    } else {
        rv = PostToNetwork(new CAsyncConnectMsg(*this, aPeer, timeout, aConnectString, aLocal));
    }
    if (RV_FAILED(rv))
        m_sink = nullptr;
    return rv;
}

int CThreadProxyConnector::CancelConnect() {
    const bool wasStopped = !ClaimSink();
    LOG_TRACE_THIS(LOG_INFO, "CThreadProxyConnector::CancelConnect, m_stoppedflag=" << wasStopped);
    if (wasStopped)
        return RV_OK;
    m_wasCancelled = true;
    return m_networkThread->IsCurrent() ? Cancel_i() : PostToNetwork(new CCancelConnectMsg(*this));
}

void CThreadProxyConnector::OnAbandoned() {
    if (m_sink)
        CancelConnect();
}

int CThreadProxyConnector::Connect_i(const CNetAddress& aPeer, CTimeValueWrapper aTimeout,
                                     const std::string& aConnectString, const CNetAddress* aLocal) {
    if (!m_connector)
        return RV_ERROR_NOT_AVAILABLE;

    // Zero means no limit. The timer starts before the connect, so that an indication made from
    // inside AsyncConnect finds it and can reset it.
    const bool isLimited = aTimeout > CTimeValueWrapper::s_zero;
    int rv = isLimited ? m_timeLimit.Schedule(this, aTimeout, 1) : RV_OK;
    if (RV_SUCCEEDED(rv))
        rv = m_connector->AsyncConnect(this, aPeer, isLimited ? &aTimeout : nullptr, aConnectString, aLocal);
    if (RV_FAILED(rv))
        m_timeLimit.Reset();
    return rv;
}

int CThreadProxyConnector::Cancel_i() {
    m_timeLimit.Reset();
    // The local reference keeps the connector alive through its own CancelConnect, while
    // m_connector is already null for a Connect_i that comes later.
    const CSmartPointerT<IConnector> connector = std::move(m_connector);
    return connector->CancelConnect();
}

void CThreadProxyConnector::OnTimer(CTimerWrapper* /*aTimer*/) {
    // Cancel_i resets the timer before it gives m_connector up, so the pointer is still set here.
    // The attempt ends first, because the user may start the next connect from inside the
    // indication.
    m_connector->CancelConnect();
    OnConnectIndication(RV_ERROR_NETWORK_CONNECT_TIMEOUT, nullptr, nullptr);
}

void CThreadProxyConnector::OnConnectIndication(int aResult, ITransport* aTransport,
                                                IAcceptorConnectorId* /*aSource*/) {
    m_timeLimit.Reset();
    if (aTransport) {
        CTransportBindParam countHere(m_networkThread);
        aTransport->SetOption(TP_OPT_BIND_THREAD, &countHere);
    }

    if (m_strategy != TS_CALLER_THREAD || IsUserOnNetworkThread()) {
        // Used on the stack, the message is a plain call that claims the sink. Its pin keeps the
        // proxy's memory if the sink releases the proxy in the callback.
        IndicationMsg(*this, aResult, aTransport).OnMsgHandled();
        return;
    }

    CSmartPointerT<CThreadProxyTransport> proxy;
    // A failed wrap replaces the good result with its own error, which the user then gets with a
    // null transport.
    if (aTransport)
        aResult = CThreadProxyTransport::Wrap(*aTransport, m_type, m_userThread, m_networkThread, proxy);
    PostToUser(new IndicationMsg(*this, aResult, proxy.Get()));
}
