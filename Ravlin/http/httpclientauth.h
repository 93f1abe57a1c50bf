#pragma once

#include "Ravlin/auth/authenticator.h"
#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/message/httpheader.h"
#include "Ravlin/message/httpproxyinfo.h"
#include "Ravlin/transport/observer.h"
#include "Tesmor/smartpointer.h"

#include <memory>
#include <string>

// The connection whose challenges are answered.
class IHttpAuthSink {
public:
    // The handshake that is starting needs a connection of its own.
    virtual void DropConnection() = 0;

    // RV_OK: the request's head has new credentials, and is to be sent again. Anything else ends the request.
    virtual void OnChallengeAnswered(int aResult) = 0;

protected:
    ~IHttpAuthSink() = default;
};

// Answers the 401 and 407 responses of one HTTP client, of which it is a member: chooses the scheme, asks the
// user when it must, and keeps the credentials header of the request's head.
//
// The credentials are those of a record: the proxy's, or one made for the server when that challenges a
// direct request. A client with a proxy takes every challenge for the proxy's.
class CHttpClientAuth final : private CTimerWrapperSink, private IObserver {
public:
    CHttpClientAuth(IHttpClient& aChannel, IHttpAuthSink& aSink, CHttpRequestHeaderMgr& aRequest,
                    const CHttpResponseHeaderMgr& aResponse)
        : m_channel(aChannel), m_sink(aSink), m_request(aRequest), m_response(aResponse) {}

    CHttpProxyInfo* GetRecord() const { return m_record.Get(); }

    // Nothing that was meant for the old record stays in the request.
    void SetRecord(CHttpProxyInfo* aRecord);

    // The request goes to another server, which gets none of this one's credentials.
    void LeaveServer();

    // Adds credentials unasked, if the record remembers a scheme that allows it.
    void OfferRememberedScheme();

    // Starts answering the response. The sink hears the outcome later, unless Cancel comes first.
    void AnswerChallenge();
    bool IsAnswering() const { return m_answering != nullptr; }

    // Whether the next step must travel on the present connection.
    bool IsInHandshake() const { return m_authenticator && !m_authenticator->HaveAuthenticateComplete(); }

    // The head of a response other than a challenge has arrived.
    void OnResponse();

    // The connection was lost. True when that ended an attempt as the logged-on user, and the request is
    // worth sending again without it.
    bool GiveUpLoggedOnUser();

    // Stops answering, and closes the prompt if it was waiting for one.
    void Cancel();

private:
    // The challenge being answered. The prompt's message loop may cancel it or even delete the client, which
    // the code behind the prompt learns from a weak pointer.
    struct Answering {
        std::string challenge;
        bool hasPrompted = false;
    };

    void OnTimer(CTimerWrapper* aTimer) override;
    void OnObserve(const char* aTopic, void* aData) override;

    void ProcessAuthorization();
    void MakeServerRecord();
    bool HandleRefusal();
    int ChooseChallenge();
    void AskUser();
    int GenerateAuthHeader_i(const std::string& aChallenge);
    void Finish(int aResult);

    void EndHandshake();
    void DropAuthenticator();
    bool IsTryingLoggedOnUser() const;
    HttpAtom GetCredentialsHeader() const;

    IHttpClient& m_channel;
    IHttpAuthSink& m_sink;
    CHttpRequestHeaderMgr& m_request;
    const CHttpResponseHeaderMgr& m_response;

    CSmartPointerT<CHttpProxyInfo> m_record;
    CSmartPointerT<IAuthenticator> m_authenticator;
    std::shared_ptr<Answering> m_answering;
    CTimerWrapper m_answerTimer;
    int m_authTriesLeft = 3;
    bool m_bFirstTryNoUser = true;
    bool m_bWwwAuth = false;
};
