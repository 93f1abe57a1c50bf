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
    if (m_record)
        DropAuthenticator();
    m_record = aRecord;
    m_bWwwAuth = false;
    m_bFirstTryNoUser = !aRecord || aRecord->GetUser().empty();
}

void CHttpClientAuth::LeaveServer() {
    m_request.RemoveHeader(Atoms::kAuthorization);
    if (m_bWwwAuth)
        SetRecord(nullptr);
}

void CHttpClientAuth::OfferRememberedScheme() {
    if (!m_record || m_authenticator)
        return;
    const std::string scheme = m_record->GetScheme();
    m_authenticator = IAuthenticator::GetAuthenticatorFromScheme(scheme);
    if (m_authenticator && RV_FAILED(GenerateAuthHeader_i(scheme)))
        m_authenticator.Reset();
}

// The response came in a message of the thread's queue. A prompt opened from there would hold up every other
// connection of the thread, so the answer starts from a timer.
void CHttpClientAuth::AnswerChallenge() {
    m_answering = std::make_shared<Answering>();
    m_answerTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
}

void CHttpClientAuth::OnResponse() {
    switch (const int status = m_response.GetStatusCode()) {
    case HTTP_CODE_NOT_IMPLEMENTED:
    case HTTP_CODE_BAD_GATEWAY:
    case HTTP_CODE_SERVICE_UNAVAILABLE:
    case HTTP_CODE_VERSION_NOT_SUPPORTED:
        m_authTriesLeft = 0;
        [[fallthrough]];
    default:
        // After an interim response the credentials may still be refused.
        if (status >= HTTP_CODE_OK)
            EndHandshake();
    }
}

bool CHttpClientAuth::GiveUpLoggedOnUser() {
    if (!IsTryingLoggedOnUser())
        return false;
    LOG_TRACE_THIS(LOG_WARN, "CHttpClient::OnDisconnect, NTLM again!");
    m_bFirstTryNoUser = false;
    DropAuthenticator();
    return true;
}

void CHttpClientAuth::Cancel() {
    EndHandshake();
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
    if (answer.result != AUTH_INFO_ENTERED) {
        Finish(RV_ERROR_FAILURE);
        return;
    }
    m_record->SetCredentials(answer.user, answer.password);
    Finish(GenerateAuthHeader_i(m_answering->challenge));
}

void CHttpClientAuth::ProcessAuthorization() {
    if (!m_record)
        MakeServerRecord();

    const bool wasRefused = m_authenticator && m_authenticator->HaveAuthenticateComplete();
    if (const int rv = wasRefused && !HandleRefusal() ? RV_ERROR_FAILURE : ChooseChallenge(); RV_FAILED(rv)) {
        Finish(rv);
        return;
    }

    if (m_record->GetUser().empty()) {
        if (!IsTryingLoggedOnUser()) {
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
    LOG_TRACE_THIS(LOG_ERROR,
                   "CHttpClient::ProcessAuthorization, there is no proxy, should be www authorization, url="
                       << url->GetUrlText());
    m_record = new CHttpProxyInfo;
    m_record->Init(url->GetHostPort(false), PROXY_TYPE_HTTP);
    m_bWwwAuth = true;
}

// False when no attempt is left.
bool CHttpClientAuth::HandleRefusal() {
    const bool mayTryAgain = IsTryingLoggedOnUser() || m_authTriesLeft > 0;
    m_record->SetCredentials("", "");
    DropAuthenticator();
    m_bFirstTryNoUser = false;
    if (m_authTriesLeft > 0)
        --m_authTriesLeft;
    if (!mayTryAgain)
        LOG_TRACE_THIS(LOG_WARN, "CHttpClient::ProcessAuthorization, exceed auth times.");
    return mayTryAgain;
}

int CHttpClientAuth::ChooseChallenge() {
    std::string strChallengeAll;
    m_response.GetHeader(m_bWwwAuth ? Atoms::kWwwAuthenticate : Atoms::kProxyAuthenticate, strChallengeAll);
    if (m_authenticator) {
        m_answering->challenge = strChallengeAll;
        return RV_OK;
    }

    for (const std::string_view line : Split(strChallengeAll, "\n")) {
        m_answering->challenge = line;
        const std::string scheme = GetSchemeFromChallenge(m_answering->challenge);
        m_authenticator = IAuthenticator::GetAuthenticatorFromScheme(scheme);
        if (!m_authenticator)
            continue;
        if (m_authenticator->IsSchemeReusable())
            m_record->SetScheme(scheme);
        if (scheme == kSchemeNtlm)
            m_sink.DropConnection();
        return RV_OK;
    }
    LOG_TRACE_THIS(LOG_ERROR,
                   "CHttpClient::ProcessAuthorization, unknown strChallengeAll=" << strChallengeAll);
    return RV_ERROR_NOT_FOUND;
}

void CHttpClientAuth::AskUser() {
    LOG_TRACE_THIS(LOG_WARN, "CHttpClient::ProcessAuthorization, need input user name and password.");
    m_answering->hasPrompted = true;
    const std::weak_ptr<Answering> answering = m_answering;
    const std::string challenge = m_answering->challenge;
    const CSmartPointerT<CHttpProxyInfo> record = m_record;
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
        m_authTriesLeft = 0;
        Finish(RV_ERROR_NETWORK_PROXY_REFUSED);
        break;
    default:
        Finish(RV_ERROR_FAILURE);
    }
}

int CHttpClientAuth::GenerateAuthHeader_i(const std::string& aChallenge) {
    const std::string credentials = m_authenticator->GenerateCredentials(
        &m_channel, aChallenge.c_str(), m_record->GetUser().c_str(), m_record->GetPassword().c_str());
    if (credentials.empty() || HasLineBreak(credentials))
        return RV_ERROR_FAILURE;
    m_request.ReplaceHeader(GetCredentialsHeader(), credentials);
    return RV_OK;
}

void CHttpClientAuth::Finish(int aResult) {
    LOG_TRACE_THIS(LOG_INFO, "CHttpClient::ProcessAuthorization() rv = " << aResult);
    m_answering.reset();
    if (RV_FAILED(aResult)) {
        DropAuthenticator();
        m_record->SetCredentials("", "");
    }
    m_sink.OnChallengeAnswered(aResult);
}

// Basic credentials stay for later requests. Those of the other schemes hold for one request or connection:
// sent again they would be refused, and that taken for a wrong password.
void CHttpClientAuth::EndHandshake() {
    if (m_authenticator && (IsInHandshake() || !m_authenticator->IsSchemeReusable()))
        DropAuthenticator();
}

void CHttpClientAuth::DropAuthenticator() {
    m_authenticator.Reset();
    m_request.RemoveHeader(GetCredentialsHeader());
}

bool CHttpClientAuth::IsTryingLoggedOnUser() const {
    return m_bFirstTryNoUser && m_authenticator && m_authenticator->IsConnectionBased();
}

HttpAtom CHttpClientAuth::GetCredentialsHeader() const {
    return m_bWwwAuth ? Atoms::kAuthorization : Atoms::kProxyAuthorization;
}
