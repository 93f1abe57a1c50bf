#include "Ravlin/transport/threadproxyacceptor.h"

#include "Ravlin/core/callmsg.h"
#include "Ravlin/core/netthreadmgr.h"
#include "Ravlin/transport/threadproxytransport.h"

class CThreadProxyAcceptor::CStartListenMsg final : public CProxyMsgT<CThreadProxyAcceptor> {
public:
    CStartListenMsg(CThreadProxyAcceptor& aProxy, const CNetAddress& aLocal)
        : CProxyMsgT(aProxy), m_local(aLocal) {}

    int OnMsgHandled() override { return m_threadProxy.m_acceptor->StartListen(&m_threadProxy, m_local); }

private:
    const CNetAddress m_local;
};

class CThreadProxyAcceptor::CStopListenMsg final : public CProxyMsgT<CThreadProxyAcceptor> {
public:
    CStopListenMsg(CThreadProxyAcceptor& aProxy, int aReason) : CProxyMsgT(aProxy), m_reason(aReason) {
        ++aProxy.m_stopsUnderWay;
    }

    ~CStopListenMsg() override { --m_threadProxy.m_stopsUnderWay; }

    int OnMsgHandled() override { return m_threadProxy.m_acceptor->StopListen(m_reason); }

private:
    const int m_reason;
};

int CThreadProxyAcceptor::StartListen(IAcceptorConnectorSink* aSink, const CNetAddress& aLocal) {
    LOG_ASSERT_RETURN(aSink, RV_ERROR_INVALID_ARG);
    if (m_sink) {
        LOG_ASSERT_FAILED("CStopFlag::IsFlagStopped()");
        return RV_ERROR_ALREADY_INITIALIZED;
    }

    // An earlier StopListen may still be under way there, while this start may go to another thread, or be
    // overtaken by it on the same one. That thread itself can't wait for the stop queued behind this call.
    if (m_networkThread && m_stopsUnderWay > 0) {
        if (!MayWaitFor(*m_networkThread) || m_networkThread->IsCurrent()) {
            LOG_TRACE_THIS(LOG_WARN, "CThreadProxyAcceptor::StartListen, still stopping on threadid="
                                         << m_networkThread->GetId());
            return RV_ERROR_THREAD_NOT_MATCH;
        }
        SendCall(m_networkThread, [] {});
    }
    int rv = ChooseThreads();
    if (RV_FAILED(rv))
        return rv;

    // The first connection may be indicated before the answer is back.
    m_sink = aSink;
    rv = m_networkThread->GetMsgQueue()->Send(new CStartListenMsg(*this, aLocal));
    if (RV_FAILED(rv)) {
        m_sink = nullptr;
        LOG_TRACE_THIS(LOG_ERROR, "CThreadProxyAcceptor::StartListen, listen failed. rv=" << rv);
    }
    return rv;
}

int CThreadProxyAcceptor::StopListen(int aReason) {
    if (!m_sink.exchange(nullptr))
        return RV_OK;
    if (m_networkThread->IsCurrent())
        return m_acceptor->StopListen(aReason);
    return m_networkThread->IsStopped() ? RV_OK : PostToNetwork(new CStopListenMsg(*this, aReason));
}

void CThreadProxyAcceptor::OnConnectIndication(int /*aResult*/, ITransport* aTransport,
                                               IAcceptorConnectorId* /*aSource*/) {
    LOG_ASSERT_RETURN(aTransport, void());
    // The connection is counted on its thread before any other can be placed, so that two of one group that
    // come at once do not part.
    CMsgPtr indication;
    CNetworkThreadManager::Instance()->Exclusively([&] {
        if (m_strategy == TS_CALLER_THREAD && !IsUserOnNetworkThread())
            IndicateOnUserThread(*aTransport, ChooseThreadFor(*aTransport));
        else
            indication = IndicateOnNetworkThread(*aTransport, ChooseThreadFor(*aTransport));
    });
    if (indication)
        indication->OnMsgHandled();
}

CTransportBindParam CThreadProxyAcceptor::ChooseThreadFor(ITransport& aTransport) const {
    CTransportBindParam param(m_networkThread, m_lbStrategy);
    if (m_lbStrategy == LB_GROUP)
        aTransport.GetOption(TP_OPT_TRANSPORT_CONNECT_STRING, &param.m_groupId);

    // A connection without a group stays here, and counts as any other.
    if (RV_FAILED(
            CNetworkThreadManager::Instance()->LoadBalance(param.m_thread, m_lbStrategy, param.m_groupId)))
        param.m_strategy = LB_CURRENT_THREAD;
    return param;
}

void CThreadProxyAcceptor::IndicateOnUserThread(ITransport& aTransport, CTransportBindParam aParam) {
    CSmartPointerT<CThreadProxyTransport> proxy;
    if (RV_FAILED(CThreadProxyTransport::Wrap(aTransport, m_type, m_userThread, aParam.m_thread, proxy)))
        return;

    if (aParam.m_thread == m_networkThread) {
        aTransport.SetOption(TP_OPT_BIND_THREAD, &aParam);
        PostToUser(new IndicationMsg(*this, RV_OK, proxy.Get()));
        return;
    }

    // The new thread queues the indication for the user before it can queue any data of the connection.
    aParam.m_messages.emplace_back(new CCallMsgT(
        [user = m_userThread, indication = CMsgPtr(new IndicationMsg(*this, RV_OK, proxy.Get()))]() mutable {
            user->Post(indication.release());
        }));
    if (const int rv = aTransport.SetOption(TP_OPT_BIND_THREAD, &aParam); RV_FAILED(rv))
        proxy->Discard(rv);
}

CMsgPtr CThreadProxyAcceptor::IndicateOnNetworkThread(ITransport& aTransport, CTransportBindParam aParam) {
    if (aParam.m_thread == m_networkThread) {
        aTransport.SetOption(TP_OPT_BIND_THREAD, &aParam);
        return CMsgPtr(new IndicationMsg(*this, RV_OK, &aTransport));
    }

    aParam.m_messages.emplace_back(new IndicationMsg(*this, RV_OK, &aTransport));
    if (const int rv = aTransport.SetOption(TP_OPT_BIND_THREAD, &aParam); RV_FAILED(rv))
        aTransport.Disconnect(rv);
    return nullptr;
}
