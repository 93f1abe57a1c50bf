#pragma once

#include "Ravlin/core/lbstrategy.h"
#include "Ravlin/transport/bindparam.h"
#include "Ravlin/transport/threadproxy.h"

// Runs an acceptor on a network thread and spreads its connections over the network threads. Each connection
// is indicated before its first data. Releasing the proxy stops the listening.
class CThreadProxyAcceptor final : public CThreadProxyT<IAcceptor>, private IAcceptorConnectorSink {
public:
    CThreadProxyAcceptor(IAcceptor* aAcceptor, DWORD aType, ThreadStrategy aStrategy, LBStrategy aLBStrategy)
        : m_type(aType),
          m_strategy(aStrategy),
          m_lbStrategy(IsUdpKind(aType) ? LB_CURRENT_THREAD : aLBStrategy),
          m_acceptor(aAcceptor) {}

    // Waits for the network thread's answer. On a network thread it listens there itself, and while a
    // StopListen from another thread is still under way it answers RV_ERROR_THREAD_NOT_MATCH.
    int StartListen(IAcceptorConnectorSink* aSink, const CNetAddress& aLocal) override;
    int StopListen(int aReason) override;

private:
    class CStartListenMsg;
    class CStopListenMsg;
    using IndicationMsg = COnConnectIndicationMsgT<CThreadProxyAcceptor>;
    friend IndicationMsg;

    IAcceptorConnectorSink* ClaimSink() { return m_sink; }
    void OnAbandoned() override { StopListen(RV_OK); }

    // On the listening thread.
    void OnConnectIndication(int aResult, ITransport* aTransport, IAcceptorConnectorId* aSource) override;
    CTransportBindParam ChooseThreadFor(ITransport& aTransport) const;
    void IndicateOnUserThread(ITransport& aTransport, CTransportBindParam aParam);
    // Gives the indication that the caller is to deliver here, if any.
    CMsgPtr IndicateOnNetworkThread(ITransport& aTransport, CTransportBindParam aParam);

    const DWORD m_type;
    const ThreadStrategy m_strategy;
    const LBStrategy m_lbStrategy;
    const CSmartPointerT<IAcceptor> m_acceptor;

    // Set while listening.
    std::atomic<IAcceptorConnectorSink*> m_sink{nullptr};

    std::atomic<int> m_stopsUnderWay{0};
};
