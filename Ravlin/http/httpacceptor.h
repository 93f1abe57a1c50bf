#pragma once

#include "Ravlin/message/httpinterface.h"
#include "Tesmor/smartpointer.h"

#include <atomic>

// The IHttpAcceptor. It is used on one thread; with TS_NETWORK_THREAD its sink is called on the network
// thread of each new connection. The last release stops and deletes it at once.
class CHttpAcceptor final
    : public CReferenceCountedT<IHttpAcceptor, CReferenceControlT<CSingleThreadMutexWrapper>>,
      private IAcceptorConnectorSink {
public:
    explicit CHttpAcceptor(ThreadStrategy aStrategy) : m_threadStrategy(aStrategy) {}
    ~CHttpAcceptor() override;

    int StartListen(IHttpAcceptorSink* inSink, const CNetAddress& aLocal) override;
    int StopListen(int aReason) override;

private:
    void OnConnectIndication(int aResult, ITransport* aTransport, IAcceptorConnectorId* aSource) override;

    std::atomic<IHttpAcceptorSink*> m_acceptorSink{nullptr};
    CSmartPointerT<IAcceptor> m_listenAcceptor;
    const ThreadStrategy m_threadStrategy;
};
