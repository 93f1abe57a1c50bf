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

    // The user declined to answer the server's challenge, which is the response then.
    virtual void DeliverChallenge() = 0;

    // Whether the response is a challenge to answer, and if so the header's value, one challenge a line.
    virtual bool IsChallenge(std::string* aChallenges) const = 0;

    // Whether that challenge is the proxy's, else the server's.
    virtual bool IsProxyChallenge() const = 0;

protected:
    ~IHttpAuthSink() = default;
};

// Answers the 401 and 407 responses of one HTTP client, of which it is a member: chooses the scheme, asks the
// user when it must, and keeps the credentials headers of the request's head.
//
// A 407 is the proxy's challenge, answered with the proxy's record. A 401 is the server's, answered with a
// record of the client's own for that server; when the request is direct, the connection is made by that
// record from then on. The logged-on user is offered unasked to a proxy, and to a server of the intranet
// only.
class CHttpClientAuth final : private CTimerWrapperSink, private IObserver {
public:
    CHttpClientAuth(IHttpClient& aChannel, IHttpAuthSink& aSink, CHttpRequestHeaderMgr& aRequest,
                    const CHttpResponseHeaderMgr& aResponse)
        : m_channel(aChannel), m_sink(aSink), m_request(aRequest), m_response(aResponse) {}

    // The record by which the client connects: the proxy's, else the server's, if the server challenged.
    CHttpProxyInfo* GetRecord() const {
        return m_proxy.record ? m_proxy.record.Get() : m_server.record.Get();
    }

    bool HasProxy() const { return m_proxy.record.Get() != nullptr; }

    // Sets the proxy. Nothing that was meant for the old one stays in the request.
    void SetRecord(CHttpProxyInfo* aRecord);

    // The request goes to another server, which gets none of this one's credentials.
    void LeaveServer();

    // Adds credentials unasked, if a record remembers a scheme that allows it.
    void OfferRememberedScheme();

    // Starts answering the response. The sink hears the outcome later, unless Cancel comes first; at once
    // when the thread can't schedule the answer.
    void AnswerChallenge();
    bool IsAnswering() const { return m_answering != nullptr; }

    // Whether the next step must travel on the present connection.
    bool IsInHandshake() const { return m_proxy.IsInHandshake() || m_server.IsInHandshake(); }

    // The user sends a request: what a server may ask of each request is counted afresh.
    void OnNewRequest();

    // The head of a response other than a challenge has arrived.
    void OnResponse();

    // The connection was lost. True when that ended an attempt as the logged-on user, and the request is
    // worth sending again without it.
    bool GiveUpLoggedOnUser();

    // Stops answering, and closes the prompt if it was waiting for one.
    void Cancel();

private:
    // The credentials for one of the two that may challenge: the proxy or the server.
    struct Side {
        static constexpr int kMaxRenewals = 3;

        bool IsInHandshake() const { return authenticator && !authenticator->HaveAuthenticateComplete(); }

        CSmartPointerT<CHttpProxyInfo> record;
        CSmartPointerT<IAuthenticator> authenticator;
        int authTriesLeft = 3;
        // A server may say that the nonce was stale, and the credentials right, only so often in one request.
        int renewalsLeft = kMaxRenewals;
        bool firstTryNoUser = true;
    };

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
    bool IsStaleNonce() const;
    bool RenewNonce();
    int ChooseChallenge();
    void AskUser();
    int GenerateAuthHeader_i(const std::string& aChallenge);
    int GenerateAuthHeader(bool aWwwAuth, const std::string& aChallenge);
    void Finish(int aResult);
    void Decline();

    Side& Current() { return m_bWwwAuth ? m_server : m_proxy; }
    const Side& Current() const { return m_bWwwAuth ? m_server : m_proxy; }
    void EndHandshake(bool aWwwAuth);
    void DropAuthenticator(bool aWwwAuth);
    bool IsTryingLoggedOnUser(bool aWwwAuth) const;
    bool IsIntranetServer() const;
    HttpAtom GetCredentialsHeader(bool aWwwAuth) const;

    IHttpClient& m_channel;
    IHttpAuthSink& m_sink;
    CHttpRequestHeaderMgr& m_request;
    const CHttpResponseHeaderMgr& m_response;

    Side m_proxy;
    Side m_server;
    std::shared_ptr<Answering> m_answering;
    CTimerWrapper m_answerTimer;
    // Which side the challenge being answered is for.
    bool m_bWwwAuth = false;
    // The chosen scheme's handshake starts on a new connection, once it has credentials.
    bool m_bNewConnection = false;
};
