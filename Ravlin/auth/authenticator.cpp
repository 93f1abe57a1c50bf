#include "Ravlin/auth/authenticator.h"

#include "Ravlin/auth/challenge.h"
#include "Ravlin/auth/digestauth.h"
#include "Ravlin/auth/ntlmauth.h"
#include "Tesmor/log.h"
#include "Tesmor/text.h"
#include "Tesmor/util.h"

namespace {

class CBasicAuth final : public CAuthSteps {
public:
    CBasicAuth() : CAuthSteps(kSchemeBasic, 1) {}

    int IsSchemeReusable() override { return 1; }

private:
    std::string do_GenerateCredentials(IHttpClient* aChannel, const char* aChallenge, const char* aUsername,
                                       const char* aPassword) override {
        LOG_ASSERT_RETURN(aChannel && aChallenge, {});
        const CStringWrapper user(aUsername);
        LOG_TRACE_THIS(LOG_INFO, "CBasicAuth::do_GenerateCredentials,Username=" << user);
        if (user.empty() || !StartsWithNoCase(aChallenge, kSchemeBasic))
            return {};
        return FormatToken(user + ":" + CStringWrapper(aPassword));
    }
};

} // namespace

IAuthenticator* IAuthenticator::GetAuthenticatorFromScheme(const std::string& aScheme) {
    IAuthenticator* authenticator = nullptr;
    if (EqualsNoCase(aScheme, kSchemeBasic))
        authenticator = new CBasicAuth;
    else if (EqualsNoCase(aScheme, kSchemeDigest))
        authenticator = new CDigestAuth;
    else if (EqualsNoCase(aScheme, kSchemeNtlm))
        authenticator = new CNTLMAuth;

    if (authenticator)
        LOG_TRACE(LOG_INFO, "IAuthenticator::GetAuthenticatorFromScheme, " << authenticator->GetScheme());
    return authenticator;
}

std::string CAuthSteps::GenerateCredentials(IHttpClient* aChannel, const char* aChallenge,
                                            const char* aUsername, const char* aPassword) {
    LOG_ASSERT_RETURN(!HaveAuthenticateComplete(), {});
    std::string credentials = do_GenerateCredentials(aChannel, aChallenge, aUsername, aPassword);
    ++m_stepsDone;
    return credentials;
}

std::string CAuthSteps::FormatToken(const std::string& aBytes) const {
    CStringWrapper encoded;
    CUtilAPI::Base64Encoder(aBytes.data(), aBytes.size(), encoded);
    return m_scheme + (" " + encoded);
}
