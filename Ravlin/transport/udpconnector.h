#pragma once

#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/transport/internalconnector.h"
#include "Ravlin/transport/peerresolver.h"
#include "Ravlin/transport/udpport.h"
#include "Ravlin/transport/udptransport.h"

// The engine of a UDP connection. Nothing is sent, so it succeeds one timer pass after the peer's address is
// known.
template <class Upper>
class CUdpConnector final : public IInternalConnector, private CTimerWrapperSink, private IObserver {
public:
    explicit CUdpConnector(Upper& aUpper) : m_upper(aUpper) {}

    int Connect(const CNetAddress& aPeer, const CNetAddress* aLocal) override {
        m_peer = aPeer;
        m_local = aLocal ? *aLocal : CNetAddress::s_NullNetAddress;
        if (!m_peer.GetHostName().empty()) {
            if (const int rv = m_resolver.Resolve(m_peer); RV_FAILED(rv))
                return rv == RV_ERROR_PENDING ? RV_OK : kConnectFailed;
        }
        if (RV_FAILED(CUdpPortManager::Instance()->Connect(m_transport, m_peer, &m_local)))
            return kConnectFailed;
        return RV_SUCCEEDED(m_timer.Schedule(this, CTimeValueWrapper::s_zero, 1)) ? RV_OK : kConnectFailed;
    }

    int CancelConnect() override {
        m_timer.Reset();
        m_transport.Reset();
        m_resolver.Cancel();
        return RV_OK;
    }

private:
    void OnTimer(CTimerWrapper* /*aTimer*/) override {
        const CSmartPointerT<CUdpTransport> transport = std::move(m_transport);
        m_upper.OnConnectResult(RV_OK, transport.Get());
    }

    void OnObserve(const char* /*aTopic*/, void* aData) override {
        if (CPeerResolver::Succeeded(aData) && Connect(m_peer, &m_local) != kConnectFailed)
            return;
        CancelConnect();
        m_upper.OnConnectResult(RV_ERROR_NETWORK_DNS_FAILURE, nullptr);
    }

    Upper& m_upper;
    CNetAddress m_peer;
    CNetAddress m_local;
    CPeerResolver m_resolver{*this};
    CSmartPointerT<CUdpTransport> m_transport;
    CTimerWrapper m_timer;
};
