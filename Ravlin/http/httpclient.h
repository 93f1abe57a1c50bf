#pragma once

#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/http/httpbase.h"
#include "Ravlin/http/httpclientauth.h"
#include "Ravlin/message/httpproxyinfo.h"
#include "Ravlin/message/parsehttpheader.h"

#include <optional>
#include <string>

// An IHttpClient that connects to the URL's server or, given a record, to that one proxy. It follows
// redirects on a new connection each, and answers challenges by sending the request again.
//
// It reads only what it asked for: bytes that come while no request is outstanding close the connection. A
// response that keeps silent for HTTP_OPT_RESPONSE_TIMEOUT ends the request, and a body that is gathered
// whole is held to HTTP_OPT_MAX_CONTENT.
class CHttpClient : public CHttpBaseT<IHttpClient>, public IAcceptorConnectorSink, private IHttpAuthSink {
public:
    // For each request that the user sends, with all that follows from it.
    static constexpr int kMaxRedirects = 20;
    static constexpr int kMaxChallengeAnswers = 10;
    static constexpr int kDefaultMaxGathered = 64 * 1024 * 1024;
    static constexpr int kDefaultResponseTimeoutSec = 60;

    explicit CHttpClient(CHttpUrl& aUrl, CHttpProxyInfo* aProxy = nullptr);

    int OpenWithSink(ITransportSink*) override { return RV_ERROR_UNEXPECTED; }
    int SendData(CDataPackage& aBody) override;
    int SetOption(DWORD aCode, void* aArg) override;
    int GetOption(DWORD aCode, void* aArg) override;

    int AsyncOpen(IHttpClientSink* inSink) override;
    int GetUrl(CHttpUrl*& aUrl) override;
    int SetOrAddRequestHeader(const std::string& aName, const std::string& aValue) override;
    int SetRequestMethod(const std::string& aMethod) override;
    int SetPath(const std::string& inPath) override;
    int GetResponseStatus(int& aStatus) override;
    int GetResponseHeader(const std::string& aName, std::string& aValue) override;

    // Whether the response has come to its proper end. The peer's close is that end for a body without a
    // length, and this is still answered in the OnDisconnect that follows.
    bool IsResponseComplete() const { return m_httpParser.IsFinished(); }

    // Nothing for a chunked body or one without a length.
    std::optional<int64_t> GetResponseBodyLength() const { return m_httpParser.GetBodyLength(); }

    // Hands over the connection with a reference for the caller, who gives it a new sink before returning to
    // the message loop. The client has nothing left to close.
    ITransport* DetachTransport() { return m_transport.Detach(); }

    // During OnReceive: the bytes that followed the response in its packet. They belong to whoever detaches
    // the transport.
    const std::string& GetSurplus() const { return m_surplus; }

protected:
    void OnConnectIndication(int aResult, ITransport* aTransport, IAcceptorConnectorId* aSource) override;
    void OnDisconnect(int aReason, ITransport* aTransport) override;
    int Disconnect_i(int aReason) override;

    IHttpClientSink* GetClientSink() const { return static_cast<IHttpClientSink*>(m_sink); }
    const CHttpUrl& GetRequestUrl() const { return *m_requestUrl; }

    // Sends later connections through another proxy, or none. The old one's credentials are dropped.
    void SetProxyRecord(CHttpProxyInfo* aProxy);

    // Drops the present connection, and starts a new one for the same sink.
    int Connect_i();
    void CancelConnector();

    // Takes the outcome of a connect: keeps the transport and answers RV_OK, or answers the failure.
    int AcceptConnection(int aResult, ITransport* aTransport);

    // Sends the current request again, with the head as it is now.
    int ResendRequest();

private:
    // Tells the client that its response has kept silent too long.
    class CResponseTimer final : public CTimerWrapperSink {
    public:
        explicit CResponseTimer(CHttpClient& aClient) : m_client(aClient) {}
        void OnTimer(CTimerWrapper* /*aTimer*/) override { m_client.OnResponseSilent(); }

    private:
        CHttpClient& m_client;
    };

    int ParserHttpProtocol_t(CDataPackage& aData) override;
    int RefuseUnasked(const CDataPackage& aData);
    void AwaitResponse();
    void EndRequest();
    void OnResponseSilent();
    void LogStatus() const;
    // Null unless the response is a redirect that can be followed.
    CSmartPointerT<CHttpUrl> GetRedirectTarget() const;
    int FollowRedirect(CHttpUrl& aUrl);
    bool DeliverContent();

    // Whether the response is a challenge that this client answers: a 401 with "WWW-Authenticate", or a 407
    // with "Proxy-Authenticate" from the proxy in use (every answer to a CONNECT is the proxy's), in a scheme
    // and form that an authenticator can answer. Any other response is delivered as it is.
    bool IsChallenge(std::string* aChallenges = nullptr) const override;
    bool IsProxyChallenge() const override;
    void SkipChallenge(const CDataPackage& aRest);
    bool CanAnswerOnThisConnection() const;
    void DropConnection() override;
    void OnChallengeAnswered(int aResult) override;
    void DeliverChallenge() override;
    int DoAuthorizationOpen_i();
    int ConnectForSameRequest();

    int SetMethod_i(HttpAtom aMethod);
    void UpdateTarget();
    void UpdateConnectionHeader();
    bool IsConnectRequest() const { return m_request.GetMethod() == CHttpAtomList::kConnect; }
    bool IsRequestSendable() const;

    CSmartPointerT<CHttpUrl> m_requestUrl;
    CSmartPointerT<IConnector> m_connector;
    CHttpResponseParser m_httpParser{m_response};
    CHttpClientAuth m_auth{*this, *this, m_request, m_response};
    std::string m_requestBody;
    std::string m_surplus;
    int m_redirectCount = 0;
    int m_challengeAnswers = 0;
    // The next request is the same one, sent again after a redirect or a challenge; after a 303 it goes
    // without its body.
    bool m_bSameRequest = false;
    bool m_bDropBody = false;
    bool m_requestOutstanding = false;
    // Why a challenge's body ended short, for when the user declines to answer it.
    int m_challengeCut = RV_OK;
    int m_responseTimeoutSec = kDefaultResponseTimeoutSec;
    CResponseTimer m_responseTimerSink{*this};
    CTimerWrapper m_responseTimer;
};
