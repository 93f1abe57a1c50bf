#pragma once

#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/http/httpclient.h"
#include "Ravlin/proxy/proxymgr.h"
#include "Ravlin/proxy/proxywalk.h"

// A client that tries the direct way first and, when that fails or takes five seconds, each proxy that the
// proxy manager names, once and in order. Its sink gets one OnConnect for all of that. On the new connection
// after a redirect it sends the request again by itself, and a failure there comes as OnDisconnect.
class CHttpClientViaProxy final : public CHttpClient, private CTimerWrapperSink, private IObserver {
public:
    explicit CHttpClientViaProxy(CHttpUrl& aUrl);

    int AsyncOpen(IHttpClientSink* inSink) override;

private:
    void OnConnectIndication(int aResult, ITransport* aTransport, IAcceptorConnectorId* aSource) override;
    void OnTimer(CTimerWrapper* aTimer) override;
    void OnObserve(const char* aTopic, void* aData) override;
    int Disconnect_i(int aReason) override;

    int TryAnotherWay(int aFailure);
    int ConnectThroughNextProxy();
    void Report(int aResult);
    void ForgetAttempts();

    enum class Way { None, Direct, Proxies };

    CProxyManager* const m_proxyManager;
    CProxyWalk m_walk{*this};
    Way m_way = Way::None;
    bool m_bConnectReported = false;
    CTimerWrapper m_directTimer;
};
