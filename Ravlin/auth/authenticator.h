#pragma once

#include "Ravlin/message/httpinterface.h"
#include "Tesmor/utiltemplate.h"

#include <string>

// Answers the challenges of one handshake in one scheme. It belongs to one HTTP client, and to its thread.
class IAuthenticator : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    // A new authenticator without any reference yet, or null for a scheme other than Basic, Digest and NTLM.
    static IAuthenticator* GetAuthenticatorFromScheme(const std::string& aScheme);

    // Takes the next step, and gives the value of "Authorization" or "Proxy-Authorization" for the channel's
    // request. Empty on any failure. The password may be null.
    virtual std::string GenerateCredentials(IHttpClient* aChannel, const char* aChallenge,
                                            const char* aUsername, const char* aPassword) = 0;

    // Whether its credentials may be sent without a challenge.
    virtual int IsSchemeReusable() { return 0; }

    virtual int HaveAuthenticateComplete() = 0;

    // Whether all its steps must travel on one connection.
    virtual int IsConnectionBased() { return 0; }

    virtual const char* GetScheme() = 0;
    virtual int GetStepsDone() = 0;

protected:
    virtual std::string do_GenerateCredentials(IHttpClient* aChannel, const char* aChallenge,
                                               const char* aUsername, const char* aPassword) = 0;
};

// Counts the steps of a handshake, failed ones too.
class CAuthSteps : public IAuthenticator {
public:
    std::string GenerateCredentials(IHttpClient* aChannel, const char* aChallenge, const char* aUsername,
                                    const char* aPassword) final;
    int HaveAuthenticateComplete() final { return m_stepsDone == m_totalSteps; }
    const char* GetScheme() final { return m_scheme; }
    int GetStepsDone() final { return m_stepsDone; }

protected:
    CAuthSteps(const char* aScheme, int aTotalSteps) : m_scheme(aScheme), m_totalSteps(aTotalSteps) {}

    // The scheme word, a blank, and the bytes in Base64.
    std::string FormatToken(const std::string& aBytes) const;

private:
    const char* const m_scheme;
    const int m_totalSteps;
    int m_stepsDone = 0;
};
