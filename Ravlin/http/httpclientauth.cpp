#include "Ravlin/http/httpclientauth.h"

#include "Ravlin/auth/challenge.h"
#include "Ravlin/core/singleton.h"
#include "Ravlin/message/httputil.h"
#include "Ravlin/proxy/proxymgr.h"
#include "Tesmor/log.h"
#include "Tesmor/text.h"

#include <utility>

using Atoms = CHttpAtomList;

void CHttpClientAuth::SetRecord(CHttpProxyInfo* aRecord) {
    // Credentials that the caller set while there was no proxy are meant for the first one.
    if (m_proxy.record)
        DropAuthenticator(false);
    m_proxy = Side();
    m_proxy.record = aRecord;
    m_proxy.firstTryNoUser = !aRecord || aRecord->GetUser().empty();
}

void CHttpClientAuth::LeaveServer() {
    m_request.RemoveHeader(Atoms::kAuthorization);
    m_server = Side();
}

void CHttpClientAuth::OfferRememberedScheme() {
    for (const bool wwwAuth : {false, true}) {
        Side& side = wwwAuth ? m_server : m_proxy;
        if (!side.record || side.authenticator)
            continue;
        const std::string scheme = side.record->GetScheme();
        side.authenticator = IAuthenticator::GetAuthenticatorFromScheme(scheme);
        if (side.authenticator && RV_FAILED(GenerateAuthHeader(wwwAuth, scheme)))
            side.authenticator.Reset();
    }
}

// The response came in a message of the thread's queue. A prompt opened from there would hold up every other
// connection of the thread, so the answer starts from a timer.
void CHttpClientAuth::AnswerChallenge() {
    m_bWwwAuth = !m_sink.IsProxyChallenge();
    // The proxy let the request through to the server, so the proxy's handshake is over.
    if (m_bWwwAuth)
        EndHandshake(false);
    m_answering = std::make_shared<Answering>();
    // Without a timer queue the answer would never start.
    if (const int rv = m_answerTimer.Schedule(this, CTimeValueWrapper::s_zero, 1); RV_FAILED(rv))
        Finish(rv);
}

void CHttpClientAuth::OnNewRequest() {
    for (Side* side : {&m_proxy, &m_server})
        side->renewalsLeft = Side::kMaxRenewals;
}

void CHttpClientAuth::OnResponse() {
    switch (const int status = m_response.GetStatusCode()) {
    case HTTP_CODE_NOT_IMPLEMENTED:
    case HTTP_CODE_BAD_GATEWAY:
    case HTTP_CODE_SERVICE_UNAVAILABLE:
    case HTTP_CODE_VERSION_NOT_SUPPORTED:
        m_proxy.authTriesLeft = 0;
        m_server.authTriesLeft = 0;
        [[fallthrough]];
    default:
        // After an interim response the credentials may still be refused.
        if (status >= HTTP_CODE_OK) {
            EndHandshake(false);
            EndHandshake(true);
        }
    }
}

bool CHttpClientAuth::GiveUpLoggedOnUser() {
    for (const bool wwwAuth : {false, true}) {
        if (!IsTryingLoggedOnUser(wwwAuth))
            continue;
        LOG_TRACE_THIS(LOG_WARN, "CHttpClient::OnDisconnect, NTLM again!");
        (wwwAuth ? m_server : m_proxy).firstTryNoUser = false;
        DropAuthenticator(wwwAuth);
        return true;
    }
    return false;
}

void CHttpClientAuth::Cancel() {
    EndHandshake(false);
    EndHandshake(true);
    m_bNewConnection = false;
    const std::shared_ptr<Answering> answering = std::move(m_answering);
    if (!answering)
        return;
    m_answerTimer.Cancel();

    const CProxyManager* manager = CSingletonT<CProxyManager>::InstanceIfExists();
    IGetAuthInfo* prompt = manager ? manager->GetAuthInfoGetter() : nullptr;
    if (answering->hasPrompted && prompt)
        prompt->CancelAuthInfo(this);
}

void CHttpClientAuth::OnTimer(CTimerWrapper* /*aTimer*/) {
    ProcessAuthorization();
}

void CHttpClientAuth::OnObserve(const char* aTopic, void* aData) {
    if (std::string_view(aTopic) != kAuthInfoTopic)
        return;
    const AuthInfoResult& answer = *static_cast<const AuthInfoResult*>(aData);
    LOG_TRACE_THIS(LOG_INFO,
                   "CHttpClient::OnObserve, Result=" << answer.result << " UserName=" << answer.user);
    if (answer.result == AUTH_INFO_CANCELLED && m_bWwwAuth) {
        Decline();
        return;
    }
    if (answer.result != AUTH_INFO_ENTERED) {
        Finish(RV_ERROR_FAILURE);
        return;
    }
    Current().record->SetCredentials(answer.user, answer.password);
    Finish(GenerateAuthHeader_i(m_answering->challenge));
}

void CHttpClientAuth::ProcessAuthorization() {
    if (m_bWwwAuth && !m_server.record)
        MakeServerRecord();

    const Side& side = Current();
    const bool wasRefused = side.authenticator && side.authenticator->HaveAuthenticateComplete();
    const bool mayGoOn = !wasRefused || (IsStaleNonce() ? RenewNonce() : HandleRefusal());
    if (const int rv = mayGoOn ? ChooseChallenge() : RV_ERROR_FAILURE; RV_FAILED(rv)) {
        Finish(rv);
        return;
    }

    if (side.record->GetUser().empty()) {
        if (!IsTryingLoggedOnUser(m_bWwwAuth)) {
            AskUser();
            return;
        }
        LOG_TRACE_THIS(LOG_INFO, "CHttpClient::ProcessAuthorization, First Try Without User Name");
    }
    Finish(GenerateAuthHeader_i(m_answering->challenge));
}

void CHttpClientAuth::MakeServerRecord() {
    CSmartPointerT<CHttpUrl> url;
    m_channel.GetUrl(url.Receive());
    if (!m_proxy.record) {
        LOG_TRACE_THIS(
            LOG_ERROR,
            "CHttpClient::ProcessAuthorization, there is no proxy, should be www authorization, url="
                << url->GetUrlText());
    }
    m_server = Side();
    m_server.record = new CHttpProxyInfo;
    m_server.record->Init(url->GetHostPort(false), PROXY_TYPE_HTTP);
}

// False when no attempt is left.
bool CHttpClientAuth::HandleRefusal() {
    Side& side = Current();
    const bool mayTryAgain = IsTryingLoggedOnUser(m_bWwwAuth) || side.authTriesLeft > 0;
    side.record->SetCredentials("", "");
    DropAuthenticator(m_bWwwAuth);
    side.firstTryNoUser = false;
    if (side.authTriesLeft > 0)
        --side.authTriesLeft;
    if (!mayTryAgain)
        LOG_TRACE_THIS(LOG_WARN, "CHttpClient::ProcessAuthorization, exceed auth times.");
    return mayTryAgain;
}

// A Digest server that finds the nonce stale asks again for the same credentials, with a new nonce.
bool CHttpClientAuth::IsStaleNonce() const {
    const Side& side = Current();
    std::string challenges;
    if (!EqualsNoCase(side.authenticator->GetScheme(), kSchemeDigest) || side.record->GetUser().empty() ||
        !m_sink.IsChallenge(&challenges))
        return false;
    const std::optional<std::string> challenge = ChooseStrongestChallenge(challenges);
    if (!EqualsNoCase(GetSchemeFromChallenge(*challenge), kSchemeDigest))
        return false;
    const std::optional<DigestChallenge> digest = ParseChallenge(*challenge);
    return digest && digest->stale;
}

// False when the server has said so too often. The credentials stay, and no one is asked.
bool CHttpClientAuth::RenewNonce() {
    Side& side = Current();
    DropAuthenticator(m_bWwwAuth);
    if (side.renewalsLeft == 0) {
        LOG_TRACE_THIS(LOG_WARN, "CHttpClient::ProcessAuthorization, exceed auth times.");
        return false;
    }
    --side.renewalsLeft;
    LOG_TRACE_THIS(LOG_INFO, "CHttpClient::ProcessAuthorization, the nonce was stale, answering the new one");
    return true;
}

// The response is still the one that the client took for a challenge.
int CHttpClientAuth::ChooseChallenge() {
    Side& side = Current();
    std::string strChallengeAll;
    m_sink.IsChallenge(&strChallengeAll);
    if (side.authenticator) {
        m_answering->challenge = strChallengeAll;
        return RV_OK;
    }

    // The strongest scheme, whatever order the server lists them in: a weaker one would give the password
    // away more easily to whoever listens or has put the weaker one first.
    const std::optional<std::string> challenge = ChooseStrongestChallenge(strChallengeAll);
    const std::string scheme = challenge ? GetSchemeFromChallenge(*challenge) : std::string();
    side.authenticator = IAuthenticator::GetAuthenticatorFromScheme(scheme);
    if (!side.authenticator || !side.record) {
        side.authenticator.Reset();
        LOG_TRACE_THIS(LOG_ERROR,
                       "CHttpClient::ProcessAuthorization, unknown strChallengeAll=" << strChallengeAll);
        return RV_ERROR_NOT_FOUND;
    }
    m_answering->challenge = *challenge;
    if (side.authenticator->IsSchemeReusable())
        side.record->SetScheme(scheme);
    m_bNewConnection = EqualsNoCase(scheme, kSchemeNtlm);
    return RV_OK;
}

void CHttpClientAuth::AskUser() {
    LOG_TRACE_THIS(LOG_WARN, "CHttpClient::ProcessAuthorization, need input user name and password.");
    m_answering->hasPrompted = true;
    const std::weak_ptr<Answering> answering = m_answering;
    const std::string challenge = m_answering->challenge;
    const CSmartPointerT<CHttpProxyInfo> record = Current().record;
    const int result =
        CSingletonT<CProxyManager>::Instance()->GetAuthInfoFromDialog(this, challenge, record.Get());
    if (answering.expired()) {
        LOG_TRACE(LOG_WARN, "CHttpClient::ParserHttpProtocol_t, channel is closed when dialog.");
        return;
    }

    switch (result) {
    case AUTH_INFO_ENTERED:
        Finish(GenerateAuthHeader_i(challenge));
        break;
    case AUTH_INFO_QUEUED:
        LOG_TRACE_THIS(LOG_INFO, "CHttpClient::ProcessAuthorization() rv = " << RV_ERROR_PENDING);
        break;
    case AUTH_INFO_CANCELLED:
        if (m_bWwwAuth) {
            Decline();
            break;
        }
        m_proxy.authTriesLeft = 0;
        Finish(RV_ERROR_NETWORK_PROXY_REFUSED);
        break;
    default:
        Finish(RV_ERROR_FAILURE);
    }
}

int CHttpClientAuth::GenerateAuthHeader_i(const std::string& aChallenge) {
    return GenerateAuthHeader(m_bWwwAuth, aChallenge);
}

int CHttpClientAuth::GenerateAuthHeader(bool aWwwAuth, const std::string& aChallenge) {
    const Side& side = aWwwAuth ? m_server : m_proxy;
    const std::string credentials = side.authenticator->GenerateCredentials(
        &m_channel, aChallenge.c_str(), side.record->GetUser().c_str(), side.record->GetPassword().c_str());
    if (credentials.empty() || HasLineBreak(credentials))
        return RV_ERROR_FAILURE;
    m_request.ReplaceHeader(GetCredentialsHeader(aWwwAuth), credentials);
    return RV_OK;
}

void CHttpClientAuth::Finish(int aResult) {
    LOG_TRACE_THIS(LOG_INFO, "CHttpClient::ProcessAuthorization() rv = " << aResult);
    m_answering.reset();
    if (RV_FAILED(aResult)) {
        m_bNewConnection = false;
        DropAuthenticator(m_bWwwAuth);
        if (const Side& side = Current(); side.record)
            side.record->SetCredentials("", "");
    } else if (std::exchange(m_bNewConnection, false)) {
        m_sink.DropConnection();
    }
    m_sink.OnChallengeAnswered(aResult);
}

// The user would not answer the server, whose response then stands as it came.
void CHttpClientAuth::Decline() {
    LOG_TRACE_THIS(LOG_INFO, "CHttpClient::ProcessAuthorization, the user declined, status="
                                 << m_response.GetStatusCode());
    m_answering.reset();
    m_bNewConnection = false;
    DropAuthenticator(true);
    m_sink.DeliverChallenge();
}

// Basic credentials stay for later requests. Those of the other schemes hold for one request or connection:
// sent again they would be refused, and that taken for a wrong password.
void CHttpClientAuth::EndHandshake(bool aWwwAuth) {
    const Side& side = aWwwAuth ? m_server : m_proxy;
    if (side.authenticator && (side.IsInHandshake() || !side.authenticator->IsSchemeReusable()))
        DropAuthenticator(aWwwAuth);
}

void CHttpClientAuth::DropAuthenticator(bool aWwwAuth) {
    (aWwwAuth ? m_server : m_proxy).authenticator.Reset();
    m_request.RemoveHeader(GetCredentialsHeader(aWwwAuth));
}

// The logged-on user's answer could be cracked or relayed, so only the proxy and the servers of the intranet
// get it unasked.
bool CHttpClientAuth::IsTryingLoggedOnUser(bool aWwwAuth) const {
    const Side& side = aWwwAuth ? m_server : m_proxy;
    return side.firstTryNoUser && side.authenticator && side.authenticator->IsConnectionBased() &&
           (!aWwwAuth || IsIntranetServer());
}

bool CHttpClientAuth::IsIntranetServer() const {
    CSmartPointerT<CHttpUrl> url;
    m_channel.GetUrl(url.Receive());
    return CSingletonT<CProxyManager>::Instance()->IsIntranetHost(url->GetHost(), url->GetPort());
}

HttpAtom CHttpClientAuth::GetCredentialsHeader(bool aWwwAuth) const {
    return aWwwAuth ? Atoms::kAuthorization : Atoms::kProxyAuthorization;
}
