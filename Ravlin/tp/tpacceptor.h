#pragma once

#include "Ravlin/core/threadmgr.h"
#include "Ravlin/tp/tpserver.h"
#include "Ravlin/transport/transportinterface.h"
#include "Tesmor/smartpointer.h"

#include <utility>

// Puts a connection of the class Server on every transport that the plain acceptor accepts.
template <class Server>
class CTPAcceptorSinkT final : public IAcceptorConnectorSink, public TPListener {
public:
    void OnConnectIndication(int aResult, ITransport* aTransport, IAcceptorConnectorId* aSource) override {
        const CSmartPointerT<Server> server(new Server(*this));
        server->OnConnectIndication(aResult, aTransport, aSource);
    }
};

// Accepts TP connections of the class Server over a plain acceptor, and indicates each once its handshake is
// complete. Used on a network thread, where all its connections begin. Its end stops the listening.
template <class Server>
class CTPAcceptorT final : public CReferenceCountedT<IAcceptor, CReferenceControlT<CMutexWrapper>> {
public:
    CTPAcceptorT(IAcceptor* aPlain, LBStrategy aStrategy) : m_plain(aPlain), m_strategy(aStrategy) {}
    ~CTPAcceptorT() override { StopListen(RV_OK); }

    int StartListen(IAcceptorConnectorSink* aSink, const CNetAddress& aLocal) override {
        // Each start has a sink of its own: the handshakes that an earlier one left behind stay cut off.
        CSmartPointerT<CTPAcceptorSinkT<Server>> sink(new CTPAcceptorSinkT<Server>);
        sink->upperSink = aSink;
        sink->acceptor = this;
        sink->thread = CThreadManager::Instance()->GetCurrentThread();
        sink->strategy = m_strategy;
        const int rv = m_plain->StartListen(sink.Get(), aLocal);
        if (rv == RV_OK)
            m_sink = std::move(sink);
        return rv;
    }

    int StopListen(int aReason) override {
        const CSmartPointerT<CTPAcceptorSinkT<Server>> sink = std::move(m_sink);
        if (sink)
            sink->upperSink = nullptr;
        return m_plain->StopListen(aReason);
    }

private:
    const CSmartPointerT<IAcceptor> m_plain;
    const LBStrategy m_strategy;
    // Null while it does not listen.
    CSmartPointerT<CTPAcceptorSinkT<Server>> m_sink;
};
