#pragma once

#include "Ravlin/auth/authenticator.h"
#include "Ravlin/auth/challenge.h"
#include "Tesmor/platform.h"

#define SECURITY_WIN32
#include <sspi.h>

#include <optional>
#include <string>

// NTLM in two steps, through the system's security package. An empty user name stands for the logged-on user,
// and a name without "DOMAIN\" for an account of this computer.
class CNTLMAuth final : public CAuthSteps {
public:
    CNTLMAuth() : CAuthSteps(kSchemeNtlm, 2) {}
    ~CNTLMAuth() override;

    // 1 when the security module is ready. Once loaded it stays for the life of the process. Any thread.
    static int InitAuthorizationHeader();

    int IsConnectionBased() override { return 1; }

private:
    std::string do_GenerateCredentials(IHttpClient* aChannel, const char* aChallenge, const char* aUsername,
                                       const char* aPassword) override;
    bool AcquireCredentials(std::string aUser, std::string aPassword);
    std::optional<std::string> MakeToken(std::string aServerToken);

    std::optional<CredHandle> m_credentials;
    std::optional<CtxtHandle> m_context;
};
