#pragma once

#include "Ravlin/core/deferreddelete.h"
#include "Ravlin/core/threadmailbox.h"
#include "Ravlin/transport/transportinterface.h"
#include "Tesmor/smartpointer.h"

#include <atomic>
#include <memory>

// Socket objects belong to one network thread and take no locks. A thread proxy lets another thread use one:
// calls become messages to the network thread, and callbacks become messages to the user's thread.
//
// A proxy keeps two counts. References are the users': when the last one goes, OnAbandoned stops the proxy as
// the user should have. Pins are held by its messages, and keep only its memory. So a message that is under
// way can neither keep a connection open nor bring a released proxy back to life. The proxy is deleted on its
// network thread, never inside a callback of the object it wraps.
template <class Interface>
class CThreadProxyT : public Interface {
public:
    ~CThreadProxyT() override = default;

    DWORD AddReference() override { return ++m_references; }

    DWORD ReleaseReference() override {
        const DWORD left = --m_references;
        if (left == 0 && !m_isAbandoned.exchange(true)) {
            OnAbandoned();
            Unpin();
        }
        return left;
    }

    void Pin() { ++m_pins; }

    void Unpin() {
        if (--m_pins > 0)
            return;
        if (m_networkThread)
            (new CMsgDelT<CThreadProxyT>(this))->Launch(m_networkThread);
        else
            delete this;
    }

protected:
    // Must end the wrapped object's callbacks, at once or through a message that pins the proxy.
    virtual void OnAbandoned() = 0;

    // The caller becomes the user thread. Its network thread is itself if it is one, else the default one.
    int ChooseThreads() {
        CThreadManager* manager = CThreadManager::Instance();
        CThreadWrapper* caller = manager->GetCurrentThread();
        LOG_ASSERT_RETURN(caller, RV_ERROR_THREAD_NOT_MATCH);
        m_userThread = caller->GetMailbox();
        m_isUserOnNetworkThread = caller->GetType() == CThreadManager::TT_NETWORK;
        m_networkThread = m_isUserOnNetworkThread ? caller : manager->GetDefaultNetworkThread();
        return RV_OK;
    }

    bool IsUserOnNetworkThread() const { return m_isUserOnNetworkThread; }

    int PostToUser(IMsg* aMsg) { return m_userThread->Post(aMsg); }
    int PostToNetwork(IMsg* aMsg) { return m_networkThread->GetMsgQueue()->Post(aMsg); }

    // The user thread may go before the proxy does.
    std::shared_ptr<CThreadMailbox> m_userThread;
    bool m_isUserOnNetworkThread = false;
    CThreadWrapper* m_networkThread = nullptr;

private:
    std::atomic<DWORD> m_references{0};
    std::atomic<bool> m_isAbandoned{false};

    // All references together hold one.
    std::atomic<DWORD> m_pins{1};
};

// A message that pins the proxy it serves.
template <class Proxy>
class CProxyMsgT : public IMsg {
public:
    explicit CProxyMsgT(Proxy& aProxy) : m_threadProxy(aProxy) { aProxy.Pin(); }
    CProxyMsgT(const CProxyMsgT&) = delete;
    CProxyMsgT& operator=(const CProxyMsgT&) = delete;
    ~CProxyMsgT() override { m_threadProxy.Unpin(); }

protected:
    Proxy& m_threadProxy;
};

// Lends a new connection to the user of a connector or acceptor proxy, whose ClaimSink gives the sink to
// tell, or null when the user has stopped it meanwhile.
template <class Proxy>
class COnConnectIndicationMsgT final : public CProxyMsgT<Proxy> {
public:
    COnConnectIndicationMsgT(Proxy& aProxy, int aResult, ITransport* aTransport)
        : CProxyMsgT<Proxy>(aProxy), m_result(aResult), m_transport(aTransport) {}

    int OnMsgHandled() override {
        Proxy& proxy = this->m_threadProxy;
        if (IAcceptorConnectorSink* sink = proxy.ClaimSink()) {
            sink->OnConnectIndication(m_result, m_transport.Get(), &proxy);
            return RV_OK;
        }
        LOG_TRACE(LOG_WARN, "COnConnectIndicationMsgT::OnEventFire, stopped. m_threadProxy=" << &proxy);
        if (m_transport)
            m_transport->Disconnect(RV_ERROR_NOT_INITIALIZED);
        return RV_OK;
    }

private:
    const int m_result;
    const CSmartPointerT<ITransport> m_transport;
};

// Plain UDP, or TP over it.
constexpr bool IsUdpKind(DWORD aConnectionType) {
    return (aConnectionType & CONN_TYPE_UDP) != 0;
}
