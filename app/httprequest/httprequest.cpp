#include "app/httprequest/httprequest.h"

#include "Ravlin/ravlin.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"

#include <utility>

namespace {

constexpr CTimeValueWrapper kRetryDelay(1);
constexpr int kStatusOk = 200;

// Null when the text is no URL.
CSmartPointerT<CHttpUrl> ParseUrl(const CStringWrapper& aText) {
    CSmartPointerT<CHttpUrl> url(new CHttpUrl);
    return url->Initialize(aText) ? url : nullptr;
}

class CHttpRequest final
    : public CReferenceCountedT<IHttpRequest, CReferenceControlT<CSingleThreadMutexWrapper>>,
      public IHttpClientSink,
      public CTimerWrapperSink {
public:
    int Get(const CStringWrapper& aUrl, IHttpRequestSink* aSink, int aRetries) override;
    int Post(const CStringWrapper& aUrl, CDataPackage& aBody, IHttpRequestSink* aSink, int aRetries) override;

private:
    ~CHttpRequest() override;

    void OnReceive(CDataPackage& aData, ITransport* aClient) override;
    void OnSend(ITransport* aClient) override;
    void OnDisconnect(int aReason, ITransport* aClient) override;
    void OnConnect(int aResult, ITransport* aClient) override;
    void OnTimer(CTimerWrapper* aTimer) override;

    int Start(IHttpRequestSink* aSink, int aRetries);
    bool IsConnectedToServer() const;
    int Connect();
    int Send();
    void DropClient();
    void OnConnectFailed() { RetryOrFail(1); }
    // The sending has already used up a retry.
    void OnConnectionLost() { RetryOrFail(0); }
    void RetryOrFail(int aCost);
    void End(int aResult, CDataPackage& aData);

    // Set while a request is in progress.
    CSmartPointerT<CHttpUrl> m_url;
    CSmartPointerT<IHttpClient> m_http_get;
    int m_nRetry = 0;
    CTimerWrapper m_timer;
    IHttpRequestSink* m_pSink = nullptr;
    // Null for a GET.
    CPackagePtr m_pPostData;
    // The timer stands for a connect that failed on the spot, not for the delay before the next.
    bool m_openFailed = false;
};

CHttpRequest::~CHttpRequest() {
    m_timer.Cancel();
    DropClient();
}

int CHttpRequest::Get(const CStringWrapper& aUrl, IHttpRequestSink* aSink, int aRetries) {
    LOG_ASSERT_RETURN(m_url.Get() == NULL, RV_ERROR_INVALID_STATE);
    m_url = ParseUrl(aUrl);
    const bool bOK = m_url.Get();
    LOG_ASSERT_RETURN(bOK, RV_ERROR_FAILURE);
    return Start(aSink, aRetries);
}

int CHttpRequest::Post(const CStringWrapper& aUrl, CDataPackage& aBody, IHttpRequestSink* aSink,
                       int aRetries) {
    LOG_ASSERT_RETURN(m_url.Get() == NULL, RV_ERROR_INVALID_STATE);
    CPackagePtr body(aBody.DuplicatePackage());
    LOG_ASSERT_RETURN(body, RV_ERROR_OUT_OF_MEMORY);
    m_url = ParseUrl(aUrl);
    const bool bOK = m_url.Get();
    LOG_ASSERT_RETURN(bOK, RV_ERROR_FAILURE);
    m_pPostData = std::move(body);
    return Start(aSink, aRetries);
}

int CHttpRequest::Start(IHttpRequestSink* aSink, int aRetries) {
    // Only a kept client needs the path: a new one has it from its URL, until a redirect gives it another.
    // The server may just have closed a kept connection, so sending on one costs no retry.
    const bool sent =
        IsConnectedToServer() && m_http_get->SetPath(m_url->GetPath()) == RV_OK && Send() == RV_OK;
    m_pSink = aSink;
    m_nRetry = aRetries;
    const int rv = sent ? RV_OK : Connect();
    if (rv != RV_OK) {
        m_url = nullptr;
        m_pPostData = nullptr;
    }
    return rv;
}

bool CHttpRequest::IsConnectedToServer() const {
    // The client knows best: a redirect may have taken it elsewhere.
    CSmartPointerT<CHttpUrl> connected;
    return m_http_get && m_http_get->GetUrl(connected.Receive()) == RV_OK &&
           connected->GetScheme() == m_url->GetScheme() &&
           EqualsNoCase(connected->GetHostPort(true), m_url->GetHostPort(true));
}

int CHttpRequest::Connect() {
    LOG_ASSERT_RETURN(m_url.Get(), RV_ERROR_FAILURE);
    DropClient();
    const int rv =
        CHttpManager::Instance()->Client(m_http_get.Receive(), m_url.Get(), HTTP_CLIENT_PROXY_FALLBACK);
    LOG_ASSERT_RETURN(RV_SUCCEEDED(rv), rv);
    if (m_http_get->AsyncOpen(this) != RV_OK) {
        // Through the timer, because the sink is never called from inside Get or Post.
        DropClient();
        m_openFailed = true;
        m_timer.Schedule(this, CTimeValueWrapper::s_zero, 1);
    }
    return RV_OK;
}

int CHttpRequest::Send() {
    LOG_ASSERT_RETURN(m_http_get.Get(), RV_ERROR_INVALID_STATE);
    if (m_nRetry > 0)
        --m_nRetry;
    m_http_get->SetRequestMethod(m_pPostData ? "POST" : "GET");
    if (!m_pPostData) {
        CDataPackage noBody(0);
        return m_http_get->SendData(noBody);
    }
    // Sending consumes the package, and a retry needs all of it again.
    m_pPostData->SavePackageReadPtr();
    const int rv = m_http_get->SendData(*m_pPostData);
    m_pPostData->RewindPackage(1);
    return rv;
}

void CHttpRequest::DropClient() {
    if (const CSmartPointerT<IHttpClient> client = std::exchange(m_http_get, nullptr))
        client->Disconnect(RV_OK);
}

void CHttpRequest::OnConnect(int aResult, ITransport*) {
    if (aResult != RV_OK)
        OnConnectFailed();
    else if (Send() != RV_OK)
        OnConnectionLost();
}

void CHttpRequest::OnReceive(CDataPackage& aData, ITransport* aClient) {
    if (!m_url) {
        // Bytes that nobody asked for leave the connection out of step.
        DropClient();
        return;
    }

    int keep = 0;
    int status = 0;
    aClient->GetOption(HTTP_OPT_KEEP_ALIVE, &keep);
    m_http_get->GetResponseStatus(status);
    if (!keep)
        DropClient();
    End(status == kStatusOk ? RV_OK : RV_ERROR_HTTP_STATUS, aData);
}

void CHttpRequest::OnSend(ITransport*) {
    LOG_ASSERT(!"CHttpRequest::OnSend");
}

void CHttpRequest::OnDisconnect(int, ITransport*) {
    if (m_url)
        OnConnectionLost();
    else
        DropClient();
}

void CHttpRequest::OnTimer(CTimerWrapper*) {
    if (std::exchange(m_openFailed, false) || Connect() != RV_OK)
        OnConnectFailed();
}

void CHttpRequest::RetryOrFail(int aCost) {
    DropClient();
    if (m_nRetry > 0) {
        m_nRetry -= aCost;
        m_timer.Schedule(this, kRetryDelay, 1);
    } else {
        CDataPackage nothing(0);
        End(RV_ERROR_FAILURE, nothing);
    }
}

void CHttpRequest::End(int aResult, CDataPackage& aData) {
    m_url = nullptr;
    m_pPostData = nullptr;
    if (m_pSink)
        m_pSink->OnRequestEnd(aResult, this, &aData);
}

} // namespace

IHttpRequest* CreateHttpRequest() {
    return new CHttpRequest;
}
