#pragma once

#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/transport/threadproxy.h"

// Runs a connector on a network thread and applies the time limit. It makes one connection at a time, and may
// start again after an indication, but not after it was cancelled. Releasing it cancels.
class CThreadProxyConnector final : public CThreadProxyT<IConnector>,
                                    private IAcceptorConnectorSink,
                                    private CTimerWrapperSink {
public:
    CThreadProxyConnector(IConnector* aConnector, ThreadStrategy aStrategy, DWORD aType)
        : m_type(aType), m_strategy(aStrategy), m_connector(aConnector) {}

    int AsyncConnect(IAcceptorConnectorSink* aSink, const CNetAddress& aPeer, CTimeValueWrapper* aTimeout,
                     const std::string& aConnectString, const CNetAddress* aLocal) override;
    int CancelConnect() override;

private:
    class CAsyncConnectMsg;
    class CCancelConnectMsg;
    using IndicationMsg = COnConnectIndicationMsgT<CThreadProxyConnector>;
    friend IndicationMsg;

    IAcceptorConnectorSink* ClaimSink() { return m_sink.exchange(nullptr); }
    void OnAbandoned() override;

    // On the network thread.
    int Connect_i(const CNetAddress& aPeer, CTimeValueWrapper aTimeout, const std::string& aConnectString,
                  const CNetAddress* aLocal);
    int Cancel_i();
    void OnConnectIndication(int aResult, ITransport* aTransport, IAcceptorConnectorId* aSource) override;
    void OnTimer(CTimerWrapper* aTimer) override;

    const DWORD m_type;
    const ThreadStrategy m_strategy;

    // Set while a connect is pending. The indication and a cancel race for it, and only one of them wins.
    std::atomic<IAcceptorConnectorSink*> m_sink{nullptr};
    std::atomic<bool> m_wasCancelled{false};

    // The network thread's.
    CSmartPointerT<IConnector> m_connector;
    CTimerWrapper m_timeLimit;
};
