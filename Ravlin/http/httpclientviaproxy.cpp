#include "Ravlin/http/httpclientviaproxy.h"

#include "Ravlin/core/singleton.h"
#include "Tesmor/log.h"

#include <string_view>
#include <utility>

namespace {

constexpr CTimeValueWrapper kDirectTimeout(5);

} // namespace

CHttpClientViaProxy::CHttpClientViaProxy(CHttpUrl& aUrl)
    : CHttpClient(aUrl), m_proxyManager(CSingletonT<CProxyManager>::Instance()) {}

int CHttpClientViaProxy::AsyncOpen(IHttpClientSink* inSink) {
    LOG_ASSERT_RETURN(inSink, RV_ERROR_INVALID_ARG);
    if (m_way != Way::None) {
        m_sink = inSink;
        return ConnectThroughNextProxy();
    }

    m_way = Way::Direct;
    SetProxyRecord(nullptr);
    m_directTimer.Schedule(this, kDirectTimeout, 1);
    const int rv = CHttpClient::AsyncOpen(inSink);
    if (rv != RV_OK)
        ForgetAttempts();
    return rv;
}

void CHttpClientViaProxy::OnConnectIndication(int aResult, ITransport* aTransport,
                                              IAcceptorConnectorId* /*aSource*/) {
    m_directTimer.Cancel();
    if (aResult == RV_OK) {
        Report(AcceptConnection(aResult, aTransport));
        return;
    }
    CancelConnector();
    if (const int rv = TryAnotherWay(aResult); rv != RV_OK)
        Report(rv);
}

void CHttpClientViaProxy::OnTimer(CTimerWrapper* /*aTimer*/) {
    LOG_TRACE_THIS(LOG_INFO, "CHttpClientViaProxy::OnTimer");
    OnConnectIndication(RV_ERROR_FAILURE, nullptr, nullptr);
}

void CHttpClientViaProxy::OnObserve(const char* aTopic, void* /*aData*/) {
    if (std::string_view(aTopic) != kProxyManagerTopic)
        return;
    if (const int rv = ConnectThroughNextProxy(); rv != RV_OK)
        Report(rv);
}

int CHttpClientViaProxy::Disconnect_i(int aReason) {
    ForgetAttempts();
    return CHttpClient::Disconnect_i(aReason);
}

// Answers RV_OK while the search goes on, else the failure to report.
int CHttpClientViaProxy::TryAnotherWay(int aFailure) {
    if (m_way == Way::Proxies) {
        if (aFailure == RV_ERROR_NETWORK_PROXY_REFUSED)
            return aFailure;
        const CHttpUrl& url = GetRequestUrl();
        if (m_proxyManager->RestartIfExhausted(url.GetHost(), url.GetPort(), m_walk) != RV_ERROR_FOUND)
            return RV_ERROR_NOT_FOUND;
    }
    return ConnectThroughNextProxy();
}

int CHttpClientViaProxy::ConnectThroughNextProxy() {
    m_way = Way::Proxies;
    const CHttpUrl& url = GetRequestUrl();
    CSmartPointerT<CHttpProxyInfo> proxy;
    switch (m_proxyManager->GetProxyInfo(url.GetHost(), url.GetPort(), m_walk, proxy)) {
    case PROXY_LOOKUP_GOT:
        SetProxyRecord(proxy.Get());
        return Connect_i();
    case PROXY_LOOKUP_PENDING:
        return RV_OK;
    default:
        LOG_TRACE_THIS(LOG_WARN, "CHttpClientViaProxy::AsyncOpen, GetProxyInfo() none. addr="
                                     << url.GetHost() << ", port=" << url.GetPort());
        return RV_ERROR_FAILURE;
    }
}

void CHttpClientViaProxy::Report(int aResult) {
    if (std::exchange(m_bConnectReported, true)) {
        if (const int rv = aResult == RV_OK ? ResendRequest() : aResult; rv != RV_OK)
            CloseAndReport(rv);
        return;
    }
    if (aResult != RV_OK)
        ForgetAttempts();
    GetClientSink()->OnConnect(aResult, this);
}

void CHttpClientViaProxy::ForgetAttempts() {
    m_directTimer.Cancel();
    m_walk.Reset();
    m_way = Way::None;
    m_bConnectReported = false;
}
