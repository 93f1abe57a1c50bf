#pragma once

#include "Ravlin/auth/authenticator.h"
#include "Ravlin/auth/challenge.h"

#include <string>

struct DigestRequest {
    std::string user;
    std::string password;
    std::string method;
    std::string uri;
    std::string clientNonce;
};

// The header value of RFC 2617, with qop "auth" where the challenge offers it.
std::string MakeDigestCredentials(const DigestChallenge& aChallenge, const DigestRequest& aRequest);

// Digest with MD5 or MD5-sess, in one step.
class CDigestAuth final : public CAuthSteps {
public:
    CDigestAuth() : CAuthSteps(kSchemeDigest, 1) {}

private:
    std::string do_GenerateCredentials(IHttpClient* aChannel, const char* aChallenge, const char* aUsername,
                                       const char* aPassword) override;
};
