#include "Ravlin/http/httpclient.h"

#include "Ravlin/auth/challenge.h"
#include "Ravlin/core/singleton.h"
#include "Ravlin/message/httputil.h"
#include "Ravlin/transport/tpmgr.h"
#include "Tesmor/log.h"
#include "Tesmor/text.h"

#include <deque>
#include <utility>
#include <vector>

namespace {

using Atoms = CHttpAtomList;

constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; .NET CLR 2.0.50727)";
constexpr CTimeValueWrapper kConnectTimeout(60);

bool IsSameServer(const CHttpUrl& aLeft, const CHttpUrl& aRight) {
    return EqualsNoCase(aLeft.GetHost(), aRight.GetHost()) && aLeft.GetPort() == aRight.GetPort();
}

} // namespace

CHttpClient::CHttpClient(CHttpUrl& aUrl, CHttpProxyInfo* aProxy) : m_requestUrl(&aUrl) {
    m_auth.SetRecord(aProxy);
    if (aProxy) {
        LOG_TRACE_THIS(LOG_INFO, "CHttpClient::CHttpClient, URL=" << aUrl.GetUrlText() << " ProxyInfo="
                                                                  << aProxy << " Proxy=" << aProxy->GetHost()
                                                                  << ":" << aProxy->GetPort());
    }
    m_request.SetVersion(HTTP_VERSION_1_1);
    SetMethod_i(Atoms::kGet);
    m_request.SetOrAddHeader(Atoms::kHost, aUrl.GetHostPort(false));
    m_request.SetOrAddHeader(Atoms::kAccept, "*/*");
    m_request.SetOrAddHeader(Atoms::kUserAgent, kUserAgent);
    m_httpParser.SetGatherLimit(kDefaultMaxGathered);
}

int CHttpClient::SendData(CDataPackage& aBody) {
    LOG_ASSERT_RETURN(m_transport, RV_ERROR_NOT_INITIALIZED);
    if (!m_bSendHead)
        return SendMoreBody(aBody);
    if (!IsRequestSendable())
        return RV_ERROR_INVALID_ARG;

    // Sending may consume the package.
    CDataPackage noBody(0);
    CDataPackage& sent = m_bDropBody ? noBody : aBody;
    std::string body = sent.FlattenPackage();
    const int rv = SendHeadAndBody(m_request, sent);
    if (rv != RV_OK) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpClient::SendData, it's impossible that sending first packet failed!");
        // The peer has closed already, perhaps after answering at once: that answer is still to be read.
        if (rv == RV_ERROR_NOT_AVAILABLE)
            AwaitResponse();
        return rv;
    }
    // Whatever follows from one request of the user's is bounded as a whole.
    if (!std::exchange(m_bSameRequest, false)) {
        m_redirectCount = 0;
        m_challengeAnswers = 0;
        m_auth.OnNewRequest();
    }
    m_bDropBody = false;
    m_requestBody = std::move(body);
    m_httpParser.SetRequestMethod(m_request.GetMethod());
    m_challengeCut = RV_OK;
    AwaitResponse();
    return RV_OK;
}

int CHttpClient::SetOption(DWORD aCode, void* aArg) {
    if (!aArg)
        return RV_ERROR_INVALID_ARG;
    switch (aCode) {
    case HTTP_OPT_NO_RESPONSE_BODY:
        m_httpParser.SetNoBody(*static_cast<int*>(aArg));
        return RV_OK;
    case HTTP_OPT_PART_CALLBACK:
        m_httpParser.SetPartCallback(*static_cast<int*>(aArg));
        return RV_OK;
    case HTTP_OPT_MAX_CONTENT:
        if (*static_cast<int*>(aArg) < 0)
            return RV_ERROR_INVALID_ARG;
        m_httpParser.SetGatherLimit(*static_cast<int*>(aArg));
        return RV_OK;
    case HTTP_OPT_RESPONSE_TIMEOUT:
        if (*static_cast<int*>(aArg) < 0)
            return RV_ERROR_INVALID_ARG;
        m_responseTimeoutSec = *static_cast<int*>(aArg);
        if (m_requestOutstanding)
            AwaitResponse();
        return RV_OK;
    default:
        return SetOption_i(aCode, aArg);
    }
}

int CHttpClient::GetOption(DWORD aCode, void* aArg) {
    if (!aArg)
        return RV_ERROR_INVALID_ARG;
    switch (aCode) {
    case HTTP_OPT_NO_RESPONSE_BODY:
        *static_cast<int*>(aArg) = m_httpParser.GetNoBody();
        return RV_OK;
    case HTTP_OPT_KEEP_ALIVE: {
        const CHttpHeaderMgr::Entry* connection = m_response.FindHeader(Atoms::kConnection);
        *static_cast<int*>(aArg) = !connection || connection->value != "close";
        return RV_OK;
    }
    case HTTP_OPT_MAX_CONTENT:
        *static_cast<int*>(aArg) = static_cast<int>(m_httpParser.GetGatherLimit());
        return RV_OK;
    case HTTP_OPT_RESPONSE_TIMEOUT:
        *static_cast<int*>(aArg) = m_responseTimeoutSec;
        return RV_OK;
    default:
        return GetOption_i(aCode, aArg);
    }
}

int CHttpClient::AsyncOpen(IHttpClientSink* inSink) {
    LOG_ASSERT_RETURN(inSink, RV_ERROR_INVALID_ARG);
    if (m_auth.IsAnswering())
        m_auth.Cancel();
    if (std::exchange(m_sink, inSink) != inSink)
        m_auth.OfferRememberedScheme();
    m_bSameRequest = false;
    return Connect_i();
}

int CHttpClient::GetUrl(CHttpUrl*& aUrl) {
    aUrl = CSmartPointerT(m_requestUrl).Detach();
    return RV_OK;
}

int CHttpClient::SetOrAddRequestHeader(const std::string& aName, const std::string& aValue) {
    return SetHeaderByName(m_request, aName, aValue);
}

int CHttpClient::SetRequestMethod(const std::string& aMethod) {
    const HttpAtom method = CSingletonT<CHttpAtomList>::Instance()->ResolveAtom(aMethod, false);
    return method ? SetMethod_i(method) : RV_ERROR_NOT_FOUND;
}

int CHttpClient::SetPath(const std::string& inPath) {
    LOG_ASSERT_RETURN(!inPath.empty(), RV_ERROR_NOT_FOUND);
    if (HasLineBreak(inPath))
        return RV_ERROR_INVALID_ARG;

    m_requestUrl->SetPath(inPath);
    if (IsConnectRequest()) {
        LOG_TRACE_THIS(LOG_INFO, "CHttpClient::SetPath, in connect, it should be wrong");
        m_request.SetPath(inPath);
    } else {
        UpdateTarget();
    }
    return RV_OK;
}

int CHttpClient::GetResponseStatus(int& aStatus) {
    aStatus = m_response.GetStatusCode();
    return aStatus == HTTP_CODE_NONE ? RV_ERROR_FAILURE : RV_OK;
}

int CHttpClient::GetResponseHeader(const std::string& aName, std::string& aValue) {
    return GetHeaderByName(m_response, aName, aValue);
}

void CHttpClient::OnConnectIndication(int aResult, ITransport* aTransport,
                                      IAcceptorConnectorId* /*aSource*/) {
    const int rv = AcceptConnection(aResult, aTransport);
    if (m_sink)
        GetClientSink()->OnConnect(rv, this);
}

void CHttpClient::OnDisconnect(int aReason, ITransport* aTransport) {
    if (m_auth.IsAnswering()) {
        LOG_TRACE_THIS(LOG_WARN, "CHttpClient::OnDisconnect, dialog auth, don't callback OnDisconnect().");
        DropConnection();
        return;
    }
    int isGraceful = 0;
    if (aTransport)
        aTransport->GetOption(TP_OPT_TRANSPORT_ENDED_WELL, &isGraceful);
    // A challenge's head says all that is needed, unless the user declines it: then its body is the answer.
    if (IsChallenge()) {
        if (!m_httpParser.FinishAtClose(isGraceful != 0) && !m_httpParser.IsFinished())
            m_challengeCut = aReason != RV_OK ? aReason : RV_ERROR_NETWORK_SOCKET_CLOSED;
        DropConnection();
        m_auth.AnswerChallenge();
        return;
    }
    if (m_auth.GiveUpLoggedOnUser() && ConnectForSameRequest() == RV_OK)
        return;

    // A sink that takes parts has had the whole body already. A reset may have cut it short.
    if (m_httpParser.FinishAtClose(isGraceful != 0)) {
        EndRequest();
        if (!m_httpParser.GetPartCallback() && !DeliverContent())
            return;
    }
    CloseAndReport(aReason);
}

int CHttpClient::Disconnect_i(int aReason) {
    EndRequest();
    CancelConnector();
    m_auth.Cancel();
    m_requestBody.clear();
    return CHttpBase::Disconnect_i(aReason);
}

void CHttpClient::SetProxyRecord(CHttpProxyInfo* aProxy) {
    if (m_auth.IsAnswering())
        m_auth.Cancel();
    if (m_auth.GetRecord() == aProxy)
        return;
    m_auth.SetRecord(aProxy);
    m_auth.OfferRememberedScheme();
    UpdateTarget();
}

int CHttpClient::Connect_i() {
    if (!IsRequestSendable())
        return RV_ERROR_INVALID_ARG;
    DropConnection();
    m_httpParser.Reset();
    m_bSendHead = true;
    UpdateConnectionHeader();

    const CHttpProxyInfo* record = m_auth.GetRecord();
    const CNetAddress peer = record ? CNetAddress(record->GetHost().c_str(), record->GetPort())
                                    : CNetAddress(m_requestUrl->GetHost().c_str(), m_requestUrl->GetPort());
    LOG_TRACE_THIS(LOG_INFO, "CHttpClient::Connect_i, addr=" << peer.GetHostPortString());
    const int rv = CTPMgr::Instance()->Connect(CONN_TYPE_TCP, m_connector.Receive(), TS_CALLER_THREAD);
    if (rv != RV_OK)
        return rv;
    CTimeValueWrapper timeout = kConnectTimeout;
    return m_connector->AsyncConnect(this, peer, &timeout);
}

void CHttpClient::CancelConnector() {
    if (const CSmartPointerT<IConnector> connector = std::move(m_connector))
        connector->CancelConnect();
}

int CHttpClient::AcceptConnection(int aResult, ITransport* aTransport) {
    if (aResult != RV_OK) {
        LOG_TRACE_THIS(LOG_WARN, "CHttpClient::OnConnectIndication, reason=" << aResult);
        return aResult;
    }
    const int rv = aTransport->OpenWithSink(this);
    if (rv == RV_OK)
        m_transport = aTransport;
    return rv;
}

int CHttpClient::ResendRequest() {
    m_httpParser.Reset();
    m_bSendHead = true;
    CDataPackage body(m_requestBody);
    m_bSameRequest = true;
    return SendData(body);
}

int CHttpClient::ParserHttpProtocol_t(CDataPackage& aData) {
    // Nothing was asked, so whatever this is must not be taken for the next response.
    if (m_auth.IsAnswering()) {
        DropConnection();
        return RV_ERROR_PARTIAL_DATA;
    }

    if (!m_requestOutstanding)
        return RefuseUnasked(aData);
    AwaitResponse();

    const bool hadHead = m_response.HaveAllHeaders() && !m_httpParser.IsFinished();
    const int rv = m_httpParser.Parse(aData);
    if (rv != RV_OK && rv != RV_ERROR_PARTIAL_DATA)
        return rv;

    if (!hadHead && m_response.HaveAllHeaders()) {
        if (!IsChallenge())
            m_auth.OnResponse();
        // The connection is dropped, so there is no need to wait for the body.
        if (const CSmartPointerT<CHttpUrl> target = GetRedirectTarget())
            return FollowRedirect(*target);
        LogStatus();
    }
    if (IsChallenge()) {
        SkipChallenge(aData);
        return RV_ERROR_PARTIAL_DATA;
    }
    if (rv != RV_OK)
        return rv;

    const bool isFinished = m_httpParser.IsFinished();
    if (isFinished)
        EndRequest();
    m_surplus = aData.FlattenPackage();
    const bool isOpen = DeliverContent();
    m_surplus.clear();
    // After a message whose framing was in doubt, nothing that follows it can be trusted.
    if (isOpen && isFinished && m_httpParser.MustCloseAfter())
        CloseAndReport(RV_OK);
    else if (isOpen && aData.GetPackageLength() > 0)
        return RefuseUnasked(aData);
    return RV_OK;
}

// Whatever this is, it must not be taken for the answer to a request that is yet to be sent.
int CHttpClient::RefuseUnasked(const CDataPackage& aData) {
    LOG_TRACE_THIS(LOG_WARN, "CHttpClient::ParserHttpProtocol_t, bytes that nobody asked for, len="
                                 << aData.GetPackageLength() << ", closing");
    return RV_ERROR_UNEXPECTED;
}

void CHttpClient::AwaitResponse() {
    m_requestOutstanding = true;
    if (m_responseTimeoutSec > 0)
        m_responseTimer.Schedule(&m_responseTimerSink, CTimeValueWrapper(m_responseTimeoutSec), 1);
    else
        m_responseTimer.Cancel();
}

void CHttpClient::EndRequest() {
    m_requestOutstanding = false;
    m_responseTimer.Cancel();
}

void CHttpClient::OnResponseSilent() {
    if (!m_transport || !m_requestOutstanding)
        return;
    LOG_TRACE_THIS(LOG_WARN, "CHttpClient::OnResponseSilent, no byte for " << m_responseTimeoutSec << " s");
    CloseAndReport(RV_ERROR_TIMEOUT);
}

void CHttpClient::LogStatus() const {
    switch (const int status = m_response.GetStatusCode()) {
    case HTTP_CODE_OK:
    case HTTP_CODE_PARTIAL_CONTENT:
    case HTTP_CODE_PROXY_AUTH_REQUIRED:
        break;
    case HTTP_CODE_UNAUTHORIZED:
        LOG_TRACE_THIS(LOG_INFO, "CHttpClient::ParserHttpProtocol_t, status=" << status);
        break;
    case HTTP_CODE_NOT_IMPLEMENTED:
    case HTTP_CODE_BAD_GATEWAY:
    case HTTP_CODE_SERVICE_UNAVAILABLE:
    case HTTP_CODE_VERSION_NOT_SUPPORTED:
        LOG_TRACE_THIS(LOG_WARN, "CHttpClient::ParserHttpProtocol_t status=" << status << " text="
                                                                             << m_response.GetReason());
        break;
    default:
        LOG_TRACE_THIS(LOG_WARN, "CHttpClient::ParserHttpProtocol_t unhandled status="
                                     << status << " text=" << m_response.GetReason());
    }
}

// A redirected CONNECT would be a tunnel to somewhere else, so that answer is only delivered, as is one
// whose "Location" leads nowhere that this client can go.
CSmartPointerT<CHttpUrl> CHttpClient::GetRedirectTarget() const {
    const int status = m_response.GetStatusCode();
    const bool isRedirect = status == HTTP_CODE_MOVED_PERMANENTLY || status == HTTP_CODE_FOUND ||
                            status == HTTP_CODE_SEE_OTHER || status == HTTP_CODE_TEMPORARY_REDIRECT;
    std::string location;
    if (IsConnectRequest() || !isRedirect || !m_response.GetHeader(Atoms::kLocation, location))
        return {};

    CSmartPointerT<CHttpUrl> url(new CHttpUrl);
    location = EncodeReference(location);
    const std::string target =
        IsAbsoluteReference(location) ? location : ResolveReference(*m_requestUrl, location);
    if (!url->Initialize(target) || url->GetScheme() != CHttpUrl::s_schemeHttp || !HasPlainHost(*url)) {
        LOG_TRACE_THIS(LOG_INFO,
                       "CHttpClient::ParserHttpProtocol_t, have no redirect address, status=" << status);
        return {};
    }
    // A 303 asks for something else to be fetched; any other redirect would carry the body along.
    const bool keepsBody = status != HTTP_CODE_SEE_OTHER && !m_requestBody.empty();
    if (keepsBody && !IsSameServer(*url, *m_requestUrl)) {
        LOG_TRACE_THIS(
            LOG_INFO, "CHttpClient::ParserHttpProtocol_t, a body goes to no other server, status=" << status);
        return {};
    }
    return url;
}

int CHttpClient::FollowRedirect(CHttpUrl& aUrl) {
    if (++m_redirectCount > kMaxRedirects) {
        LOG_TRACE_THIS(LOG_WARN, "CHttpClient::ParserHttpProtocol_t, too many redirects");
        return RV_ERROR_FAILURE;
    }
    LOG_TRACE_THIS(LOG_INFO, "CHttpClient::ParserHttpProtocol_t, redirect to " << aUrl.GetUrlText());

    if (!IsSameServer(aUrl, *m_requestUrl))
        m_auth.LeaveServer();
    m_requestUrl = &aUrl;
    m_request.SetOrAddHeader(Atoms::kHost, aUrl.GetHostPort(false));
    if (m_response.GetStatusCode() == HTTP_CODE_SEE_OTHER) {
        m_requestBody.clear();
        m_bDropBody = true;
        if (m_request.GetMethod() != Atoms::kHead)
            m_request.SetMethod(Atoms::kGet);
    }
    UpdateTarget();
    const int rv = Connect_i();
    m_bSameRequest = true;
    return rv;
}

// A gathered body goes to the sink as a chain over its pieces: joined, it would need its room twice.
bool CHttpClient::DeliverContent() {
    const std::vector<std::string> pieces = m_httpParser.TakeContentPieces();
    std::deque<CDataPackage> chain;
    for (const std::string& piece : pieces) {
        chain.emplace_back(piece);
        if (chain.size() > 1)
            chain[chain.size() - 2].Append(&chain.back());
    }
    return Deliver(chain.front());
}

bool CHttpClient::IsChallenge(std::string* aChallenges) const {
    if (!m_response.HaveAllHeaders())
        return false;
    const int status = m_response.GetStatusCode();
    if ((status != HTTP_CODE_UNAUTHORIZED && status != HTTP_CODE_PROXY_AUTH_REQUIRED) ||
        (IsProxyChallenge() && !m_auth.HasProxy()))
        return false;
    std::string challenges;
    m_response.GetHeader(
        status == HTTP_CODE_UNAUTHORIZED ? Atoms::kWwwAuthenticate : Atoms::kProxyAuthenticate, challenges);
    if (!ChooseStrongestChallenge(challenges))
        return false;
    if (aChallenges)
        *aChallenges = std::move(challenges);
    return true;
}

// Every answer to a CONNECT comes from the proxy, and some proxies refuse its credentials with a 401.
bool CHttpClient::IsProxyChallenge() const {
    return m_response.GetStatusCode() == HTTP_CODE_PROXY_AUTH_REQUIRED || IsConnectRequest();
}

// The answer waits for the end of the challenge's body, unless it goes on a new connection anyway.
void CHttpClient::SkipChallenge(const CDataPackage& aRest) {
    if (!CanAnswerOnThisConnection() || aRest.GetPackageLength() > 0) {
        DropConnection();
    } else if (!m_httpParser.IsFinished()) {
        if (std::string part; m_httpParser.GetPartCallback())
            m_httpParser.GetContent(part);
        return;
    }
    m_auth.AnswerChallenge();
}

bool CHttpClient::CanAnswerOnThisConnection() const {
    if (m_response.WillClose())
        return false;
    // A handshake has no other connection to go to.
    if (m_auth.IsInHandshake() && m_httpParser.IsFinished())
        return true;

    // Of a request that is sent in pieces only the first is kept, so the sink must start over.
    const bool isRequestKept = m_bSendHead;
    const bool isEndKnown = m_response.IsChunked() || m_response.GetContentLength() >= 0;
    return isRequestKept && isEndKnown && !m_httpParser.GetNoBody();
}

void CHttpClient::DropConnection() {
    EndRequest();
    CancelConnector();
    CloseTransport(RV_OK);
}

// A server may challenge each answer anew, here or after a redirect: the request ends after so many.
void CHttpClient::OnChallengeAnswered(int aResult) {
    if (aResult == RV_OK && ++m_challengeAnswers > kMaxChallengeAnswers) {
        LOG_TRACE_THIS(LOG_WARN, "CHttpClient::OnChallengeAnswered, too many challenges");
        aResult = RV_ERROR_FAILURE;
    }
    if (const int rv = aResult == RV_OK ? DoAuthorizationOpen_i() : aResult; rv != RV_OK)
        CloseAndReport(rv);
}

// A connection that is gone by now ended the response. A body that it cut short is no answer.
void CHttpClient::DeliverChallenge() {
    if (!m_sink)
        return;
    EndRequest();
    if (!m_httpParser.IsFinished()) {
        CloseAndReport(m_challengeCut != RV_OK ? m_challengeCut : RV_ERROR_NETWORK_SOCKET_CLOSED);
        return;
    }
    if (!DeliverContent() && m_sink && !m_transport)
        CloseAndReport(RV_OK);
}

int CHttpClient::DoAuthorizationOpen_i() {
    LOG_TRACE_THIS(LOG_INFO, "CHttpClient::DoAuthorizationOpen_i()");
    int isAlive = 0;
    if (GetOption_i(TP_OPT_TRANSPORT_ALIVE, &isAlive) != RV_OK || !isAlive)
        return ConnectForSameRequest();

    UpdateConnectionHeader();
    const int rv = ResendRequest();
    LOG_TRACE_THIS(LOG_INFO, "CHttpClient::DoAuthorizationOpen_i() Send Data rv = " << rv);

    // Too much of the challenged request is still unsent.
    return rv == RV_ERROR_PARTIAL_DATA ? ConnectForSameRequest() : rv;
}

// The sink sends the request again on the new connection, and that is still the one it sent.
int CHttpClient::ConnectForSameRequest() {
    const int rv = Connect_i();
    m_bSameRequest = true;
    return rv;
}

int CHttpClient::SetMethod_i(HttpAtom aMethod) {
    const bool accepted = m_request.SetMethod(aMethod);
    UpdateTarget();
    return accepted ? RV_OK : RV_ERROR_FAILURE;
}

void CHttpClient::UpdateTarget() {
    std::string target;
    if (IsConnectRequest())
        target = m_requestUrl->GetHostPort(true);
    else
        target = m_auth.HasProxy() ? m_requestUrl->GetUrlText() : m_requestUrl->GetPath();
    m_request.SetPath(target.substr(0, target.find('#')));
}

void CHttpClient::UpdateConnectionHeader() {
    const bool hasProxy = m_auth.HasProxy();
    m_request.RemoveHeader(hasProxy ? Atoms::kConnection : Atoms::kProxyConnection);
    m_request.ReplaceHeader(hasProxy ? Atoms::kProxyConnection : Atoms::kConnection, "keep-alive");
}

// There is no encryption, so what was meant for "https" must not go out at all. A CONNECT only names its
// destination.
bool CHttpClient::IsRequestSendable() const {
    const std::string scheme = m_requestUrl->GetScheme();
    const bool mayBeClear =
        scheme == CHttpUrl::s_schemeHttp || (scheme == CHttpUrl::s_schemeHttps && IsConnectRequest());
    return mayBeClear && !HasLineBreak(m_requestUrl->GetHost()) && !HasLineBreak(m_request.GetPath());
}
