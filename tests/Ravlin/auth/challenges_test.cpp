#include "Ravlin/http/httpclientauth.h"
#include "tests/Ravlin/auth/proxiedcall.h"
#include "tests/Ravlin/proxy/browserfixtures.h"
#include "tests/support/promptuser.h"
#include "tests/support/rawsocket.h"
#include "tests/support/thread.h"

using test::AwaitOutcome;
using test::Contains;

namespace {

const std::string kUrl = "http://127.0.0.1:1/";
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
const std::string kNoBody = "Content-Length: 0\r\n\r\n";
const std::string kProxyChallenge =
    "HTTP/1.1 407 Who\r\nProxy-Authenticate: Negotiate\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n";
const std::string kServerChallenge = "HTTP/1.1 401 Who\r\nWWW-Authenticate: Basic realm=site\r\n";
const std::string kAlice = "Authorization: Basic YWxpY2U6c2VjcmV0\r\n";

// The test plays the proxy or the server on port 3128. The system names that proxy, and another behind it.
struct Scripted : test::CPromptUser {
    Scripted() { test::SetManualProxy("https=127.0.0.1:3128;http=127.0.0.1:3129"); }

    test::CRawConnection Start(test::CHttpCall& aCall) {
        aCall.Open();
        test::CRawConnection peer = listener.Accept();
        CHECK_FALSE(Contains(peer.ReadHead(), "Authorization"));
        return peer;
    }

    test::CRawListener listener{3128};
    test::CProxiedCall known{kUrl, test::MakeProxy(3128, "alice", "secret")};
    test::CProxiedCall unknown{kUrl, test::MakeProxy(3128)};
};

void AwaitWaiters(const std::string& aLogBefore, size_t aCount) {
    CHECK(test::PumpUntil([&] {
        const std::string log = test::ReadLog();
        size_t count = 0;
        for (size_t at = aLogBefore.size(); (at = log.find("rv = 10010", at + 1)) != std::string::npos;)
            ++count;
        return count == aCount;
    }));
}

} // namespace

TEST_CASE_FIXTURE(Scripted, "a challenge's body is skipped however it is cut, and the request is repeated") {
    const std::string rests[] = {"Content-Length: 12\r\n\r\nHTTP/1.1 200",
                                 "Transfer-Encoding: chunked\r\n\r\n2\r\nno\r\n0\r\n\r\n"};
    for (const std::string& rest : rests) {
        for (size_t tail = 1; tail < 15; ++tail) {
            CAPTURE(rest.substr(0, rest.size() - tail));
            test::CProxiedCall call(kUrl, test::MakeProxy(3128, "alice", "secret"));
            test::SetIntOption(*call.client, HTTP_OPT_PART_CALLBACK, tail % 2);
            call.client->SetRequestMethod("POST");
            call.requestBody = "form";
            auto proxy = Start(call);
            proxy.Send(kProxyChallenge + rest.substr(0, rest.size() - tail));
            test::PumpFor(50ms);
            proxy.Send(rest.substr(rest.size() - tail));

            CHECK(proxy.Read(4) == "form");
            CHECK(Contains(proxy.ReadHead(), "\nProxy-" + kAlice));
            CHECK(proxy.Read(4) == "form");
            proxy.Send(kOk);
            call.Expect("connect 0, receive");
            CHECK(AwaitOutcome(call) == "200 ok");
        }
    }
}

TEST_CASE_FIXTURE(Scripted, "a challenge after which the connection is of no use is answered on a new one") {
    auto proxy = Start(known);
    SUBCASE("it announces a close") {
        proxy.Send(kProxyChallenge + "Proxy-Connection: close\r\n" + kNoBody);
    }
    SUBCASE("its body has no length, and may yet come") {
        proxy.Send(kProxyChallenge + "\r\n");
    }
    SUBCASE("its body is cut short") {
        proxy.Send(kProxyChallenge + "Content-Length: 9\r\n\r\nabc");
        proxy.Close();
    }
    auto second = listener.Accept();
    CHECK(Contains(second.ReadHead(), kAlice));
    second.Send(kOk);
    known.Expect("connect 0, connect 0, receive");
}

TEST_CASE_FIXTURE(Scripted, "Basic is remembered with the proxy, and then sent unasked") {
    const auto record = test::MakeProxy(3128, "alice", "secret");
    test::CProxiedCall first(kUrl, record), second(kUrl, record);
    auto proxy = Start(first);
    proxy.Send(kProxyChallenge + kNoBody);
    proxy.ReadHead();
    second.Open();
    CHECK(Contains(listener.Accept().ReadHead(), kAlice));
}

TEST_CASE_FIXTURE(Scripted, "a challenge in an unknown scheme is delivered, and a refusal after a 503 ends") {
    auto proxy = Start(known);
    SUBCASE("unknown scheme") {
        proxy.Send("HTTP/1.1 407 Who\r\nProxy-Authenticate: Negotiate\r\n" + kNoBody);
        known.Expect("connect 0, receive");
        CHECK(known.Status() == 407);
    }
    SUBCASE("503") {
        proxy.Send("HTTP/1.1 503 Busy\r\n" + kNoBody);
        known.Expect("connect 0, receive");
        test::SendText(*known.client, "");
        for (int i = 0; i < 2; ++i) {
            proxy.ReadHead();
            proxy.Send(kProxyChallenge + kNoBody);
        }
        known.Expect("connect 0, receive, disconnect 10001");
    }
    CHECK(seen == "");
}

TEST_CASE_FIXTURE(Scripted, "a challenge that does not fit the request is delivered as its status") {
    const struct {
        bool viaProxy;
        std::string response;
    } cases[] = {
        // No proxy is in use, so no proxy can be asking.
        {false, "HTTP/1.1 407 Who\r\nProxy-Authenticate: Basic realm=corp\r\n"},
        {false, "HTTP/1.1 401 Who\r\nProxy-Authenticate: Basic realm=corp\r\n"},
        {true, "HTTP/1.1 401 Who\r\nProxy-Authenticate: Basic realm=corp\r\n"},
        {true, "HTTP/1.1 407 Who\r\nWWW-Authenticate: Basic realm=corp\r\n"},
        // Digest in an algorithm that has no answer here.
        {true, "HTTP/1.1 407 Who\r\nProxy-Authenticate: Digest realm=r, nonce=n, algorithm=SHA-256\r\n"},
        {false, "HTTP/1.1 401 Who\r\nWWW-Authenticate: Digest realm=r, nonce=n, algorithm=SHA-512-256\r\n"},
    };
    for (const auto& row : cases) {
        CAPTURE(row.response);
        test::CHttpCall direct("http://127.0.0.1:3128/");
        test::CProxiedCall proxied(kUrl, test::MakeProxy(3128));
        test::CHttpCall& call = row.viaProxy ? proxied : direct;
        auto peer = Start(call);
        peer.Send(row.response + "Content-Length: 3\r\n\r\nwho");
        CHECK(AwaitOutcome(call) == row.response.substr(9, 3) + " who");
        CHECK(seen == "");
    }
}

TEST_CASE_FIXTURE(Scripted, "the strongest scheme that is offered is answered, whatever the order") {
    const std::string basic = "Proxy-Authenticate: Basic realm=\"corp\"\r\n";
    const std::string digest = "Proxy-Authenticate: Digest realm=\"corp\", nonce=\"good\"\r\n";
    const std::string sha = "Proxy-Authenticate: Digest realm=\"corp\", nonce=\"bad\", algorithm=SHA-256\r\n";
    const std::string offers[] = {basic + digest, digest + basic, sha + basic + digest, basic + sha + digest};
    for (const std::string& offer : offers) {
        CAPTURE(offer);
        test::CProxiedCall call(kUrl, test::MakeProxy(3128));
        actions = {Types("alice", "secret")};
        auto proxy = Start(call);
        proxy.Send("HTTP/1.1 407 Who\r\n" + offer + kNoBody);
        const std::string head = proxy.ReadHead();
        CHECK(Contains(head,
                       "\nProxy-Authorization: Digest username=\"alice\", realm=\"corp\", nonce=\"good\""));
        CHECK_FALSE(Contains(head, "Basic"));
        CHECK(std::exchange(seen, "") == "[127.0.0.1:3128|corp]");
    }
}

TEST_CASE_FIXTURE(Scripted, "a stale nonce is answered again at once, and the password stays") {
    const auto record = test::MakeProxy(3128, "alice", "secret");
    test::CProxiedCall call(kUrl, record);
    auto proxy = Start(call);
    const auto challenge = [&](const std::string& aNonce, const std::string& aStale) {
        proxy.Send("HTTP/1.1 407 Who\r\nProxy-Authenticate: Basic realm=corp\r\nProxy-Authenticate: Digest "
                   "realm=corp, nonce=" +
                   aNonce + aStale + "\r\n" + kNoBody);
        return proxy.ReadHead();
    };
    CHECK(Contains(challenge("one", ""), "nonce=\"one\""));
    SUBCASE("once") {
        CHECK(Contains(challenge("two", ", stale=true"), "nonce=\"two\""));
        proxy.Send(kOk);
        CHECK(AwaitOutcome(call) == "200 ok");
        CHECK(record->GetUser() + ":" + record->GetPassword() == "alice:secret");
    }
    SUBCASE("until the server has said so too often") {
        for (const char* nonce : {"two", "three", "four"})
            CHECK(Contains(challenge(nonce, ", stale=TRUE"), nonce));
        proxy.Send("HTTP/1.1 407 Who\r\nProxy-Authenticate: Digest realm=corp, nonce=five, stale=true\r\n" +
                   kNoBody);
        CHECK(AwaitOutcome(call) == "disconnect 10001");
    }
    CHECK(seen == "");
}

TEST_CASE_FIXTURE(Scripted, "quoted values keep their escaped quotes and backslashes") {
    actions = {Types("CORP\\alice", "secret")};
    auto proxy = Start(unknown);
    proxy.Send("HTTP/1.1 407 Who\r\nProxy-Authenticate: Digest realm=\"co\\\"rp\", nonce=\"n\\\\1\", "
               "opaque=\"\\o\"\r\n" +
               kNoBody);
    CHECK(
        Contains(proxy.ReadHead(), R"(Digest username="CORP\\alice", realm="co\"rp", nonce="n\\1", uri=")"));
    CHECK(seen == "[127.0.0.1:3128|co\"rp]");
}

TEST_CASE_FIXTURE(Scripted, "a cancelled prompt ends the request, and no other proxy is tried") {
    const test::CRawListener next(3129);
    test::CHttpCall call(kUrl, HTTP_CLIENT_PROXY_FALLBACK);
    auto proxy = Start(call);
    proxy.Send(kProxyChallenge + kNoBody);
    call.Expect("connect 0, disconnect 20007");
    CHECK(seen == "[127.0.0.1:3128|corp]");
    CHECK_FALSE(next.HasCaller());
}

TEST_CASE_FIXTURE(Scripted, "a prompt outlasts the connection, and the end of other requests") {
    auto proxy = Start(unknown);
    auto unrelated = Start(known);
    actions = {[&](HWND aDialog) {
        proxy.Close();
        unrelated.Close();
        known.Expect("connect 0, disconnect 20001");
        test::PumpFor(200ms);
        Types("alice", "secret")(aDialog);
    }};
    proxy.Send(kProxyChallenge + kNoBody);
    auto second = listener.Accept();
    CHECK(Contains(second.ReadHead(), kAlice));
    unknown.Expect("connect 0, connect 0");
}

TEST_CASE_FIXTURE(Scripted, "a client that is closed or released takes its prompt along") {
    auto proxy = Start(unknown);
    SUBCASE("closed") {
        actions = {[&](HWND) { unknown.client->Disconnect(RV_OK); }};
    }
    SUBCASE("released, and deleted within the prompt's loop") {
        actions = {[&](HWND) {
            unknown.client.Reset();
            test::PumpFor(200ms);
        }};
    }
    proxy.Send(kProxyChallenge + kNoBody);
    CHECK(proxy.ReadToClose() == "");
    CHECK(test::PumpUntil([] { return !FindDialog(); }));
    CHECK(unknown.events == "connect 0");
}

TEST_CASE_FIXTURE(Scripted,
                  "clients that are challenged during a prompt resume with what was typed for them") {
    test::CProxiedCall same(kUrl, test::MakeProxy(3128));
    test::CHttpCall other("http://localhost:3128/");
    auto firstProxy = Start(unknown), sameProxy = Start(same), server = Start(other);
    const std::string log = test::ReadLog();
    actions = {
        [&](HWND aDialog) {
            sameProxy.Send("HTTP/1.1 407 Who\r\nProxy-Authenticate: Digest realm=r, nonce=n\r\n" + kNoBody);
            server.Send(kServerChallenge + kNoBody);
            AwaitWaiters(log, 2);
            Types("alice", "secret")(aDialog);
        },
        Types("bob", "x")};
    firstProxy.Send(kProxyChallenge + kNoBody);
    CHECK(Contains(firstProxy.ReadHead(), kAlice));
    CHECK(Contains(sameProxy.ReadHead(), R"(Digest username="alice", realm="r", nonce="n")"));
    CHECK(Contains(server.ReadHead(), "\nAuthorization: Basic Ym9iOng=\r\n"));
    CHECK_FALSE(Contains(test::ReadLog(), "secret"));
}

TEST_CASE_FIXTURE(Scripted, "a server's credentials and its record stay behind when it redirects elsewhere") {
    test::CRawListener elsewhere(8000);
    test::CHttpCall call("http://127.0.0.1:3128/");
    actions = {Types("alice", "secret"), Types("bob", "x")};
    auto server = Start(call);
    server.Send(kServerChallenge + kNoBody);
    const std::string head = server.ReadHead();
    CHECK(Contains(head, "\n" + kAlice));
    // The server is still the origin, and is no proxy for having challenged.
    CHECK(head.substr(0, 16) == "GET / HTTP/1.1\r\n");
    CHECK(Contains(head, "\nConnection: keep-alive\r\n"));
    CHECK_FALSE(Contains(head, "Proxy-Connection"));

    server.Send("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:8000/next\r\n" + kNoBody);
    auto second = elsewhere.Accept();
    const std::string redirected = second.ReadHead();
    CHECK(Contains(redirected, "GET /next HTTP/1.1"));
    CHECK_FALSE(Contains(redirected, "Authorization"));
    second.Send(kServerChallenge + kNoBody);
    CHECK(Contains(second.ReadHead(), "Basic Ym9iOng="));
    CHECK(seen == "[127.0.0.1:3128|site][127.0.0.1:8000|site]");
}

TEST_CASE_FIXTURE(Scripted,
                  "a server's challenge through the proxy is the server's, and the proxy's record stays") {
    const auto record = test::MakeProxy(3128, "alice", "secret");
    test::CProxiedCall call(kUrl, record);
    auto proxy = Start(call);
    proxy.Send(kProxyChallenge + kNoBody);
    CHECK(Contains(proxy.ReadHead(), "\nProxy-" + kAlice));
    SUBCASE("answered") {
        actions = {Types("bob", "x")};
        proxy.Send(kServerChallenge + kNoBody);
        const std::string head = proxy.ReadHead();
        CHECK(Contains(head, "\nProxy-" + kAlice));
        CHECK(Contains(head, "\nAuthorization: Basic Ym9iOng=\r\n"));
        proxy.Send(kOk);
        CHECK(AwaitOutcome(call) == "200 ok");
    }
    SUBCASE("declined, which gives the server's answer") {
        proxy.Send(kServerChallenge + "Content-Length: 3\r\n\r\nwho");
        CHECK(AwaitOutcome(call) == "401 who");
    }
    CHECK(seen == "[127.0.0.1:1|site]");
    CHECK(record->GetUser() + ":" + record->GetPassword() == "alice:secret");
}

// The answer starts from a timer, which a thread without a timer queue can't have.
TEST_CASE("a challenge on a thread that can't schedule its answer fails at once") {
    struct Sink : IHttpAuthSink {
        void DropConnection() override {}
        void OnChallengeAnswered(int aResult) override { result = aResult; }
        void DeliverChallenge() override {}
        bool IsChallenge(std::string*) const override { return true; }
        bool IsProxyChallenge() const override { return true; }
        int result = RV_OK;
    } sink;
    test::CHttpCall call(kUrl);
    CHttpRequestHeaderMgr request;
    CHttpResponseHeaderMgr response;
    response.SetStatus(HTTP_CODE_PROXY_AUTH_REQUIRED, "Who");
    CHttpClientAuth auth(*call.client, sink, request, response);
    auth.SetRecord(test::MakeProxy(3128, "alice", "secret").Get());
    {
        const test::CThread plain([&] { auth.AnswerChallenge(); });
    }
    CHECK(sink.result == RV_ERROR_NULL_POINTER);
    CHECK_FALSE(auth.IsAnswering());
}
