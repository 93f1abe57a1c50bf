#include "tests/Ravlin/auth/logon.h"
#include "tests/Ravlin/auth/proxiedcall.h"
#include "tests/support/host.h"
#include "tests/support/promptuser.h"

using test::AwaitOutcome;
using test::Contains;

namespace {

const std::string kPage = "http://127.0.0.1:8000/page";

struct Peers : test::CPromptUser {
    Peers() {
        test::WriteFile("www/page", "hello");
        test::WriteFile("users", "alice:{PLAIN}secret\n");
        static const test::CPeer origin(
            "nginx.sh 8000 www \"location /private/ { alias $PWD/www/; auth_basic site; "
            "auth_basic_user_file $PWD/users; }\"",
            8000);
    }

    ~Peers() {
        const std::string log = test::ReadLog();
        for (const char* secret :
             {"secret", "guess", "YWxpY2U6", "response=", "TlRMTVNTUAAD", "-Authorization"})
            CHECK_FALSE_MESSAGE(Contains(log, secret), std::string(secret));
    }
};

} // namespace

TEST_CASE_FIXTURE(Peers,
                  "squid lets the right password through in each scheme, and the fourth refusal ends it") {
    const struct {
        std::string scheme;
        int port;
        std::string user;
        std::string prompt;
    } cases[] = {
        {"basic", 3128, "alice", "[127.0.0.1:3128|corp]"},
        {"digest", 3129, "alice", "[127.0.0.1:3129|corp]"},
        {"ntlm", 3130, "CORP\\alice", "[127.0.0.1:3130\n|]"},
    };
    test::LogOnAs(L"CORP\\alice", L"outdated");
    for (const auto& item : cases) {
        CAPTURE(item.scheme);
        const test::CPeer squid("squid.sh " + std::to_string(item.port) + " " + item.scheme, item.port);
        const auto proxy = test::MakeProxy(item.port, item.user, "guess");

        test::CProxiedCall refused(kPage, proxy);
        actions.assign(3, Types(item.user, "guess"));
        refused.Open();
        CHECK(AwaitOutcome(refused) == "disconnect 10001");
        CHECK(std::exchange(seen, "") == item.prompt + item.prompt + item.prompt);
        CHECK(proxy->GetUser() + proxy->GetPassword() == "");

        test::CProxiedCall call(kPage, proxy);
        actions = {Types(item.user, "secret")};
        call.Open();
        CHECK(AwaitOutcome(call) == "200 hello");

        // Neither a second request nor a second client asks again.
        CHECK(test::SendText(*call.client, "") == RV_OK);
        CHECK(AwaitOutcome(call) == "200 hello");
        test::CProxiedCall later(kPage, proxy);
        later.Open();
        CHECK(AwaitOutcome(later) == "200 hello");
        CHECK(std::exchange(seen, "") == item.prompt);
    }
}

TEST_CASE_FIXTURE(Peers, "the logged-on user needs no prompt, and a close afterwards repeats nothing") {
    test::LogOnAs(L"CORP\\alice", L"secret");
    std::optional<test::CPeer> squid(std::in_place, "squid.sh 3131 ntlm", 3131);
    test::CProxiedCall call(kPage, test::MakeProxy(3131));
    call.Open();
    call.Expect("connect 0, connect 0, receive");
    CHECK(AwaitOutcome(call) == "200 hello");
    squid.reset();
    call.Expect("connect 0, connect 0, receive, disconnect 20001");
    CHECK(seen == "");
}

TEST_CASE_FIXTURE(Peers, "servers check Basic and Digest credentials, also across a redirect") {
    const test::CPeer apache("apache.sh 8001 www", 8001);
    const std::pair<std::string, std::string> cases[] = {
        {"http://127.0.0.1:8000/private/page", "[127.0.0.1:8000|site]"},
        {"http://127.0.0.1:8001/moved?a=b#c", "[127.0.0.1:8001|corp]"},
    };
    for (const auto& [url, prompt] : cases) {
        test::CHttpCall call(url);
        actions = {Types("alice", "guess"), Types("alice", "secret")};
        call.Open();
        CHECK(AwaitOutcome(call) == "200 hello");
        CHECK(std::exchange(seen, "") == prompt + prompt);
    }
}

TEST_CASE_FIXTURE(Peers, "a server gets the logged-on user's NTLM answer only when it is in the intranet") {
    test::LogOnAs(L"CORP\\alice", L"secret");
    test::AddHostName("intranet");
    test::CPeer origin("ntlm_origin.py 8002", 8002);

    // Elsewhere the user is asked; a cancelled prompt gives the server's own answer, and it learns nothing.
    test::CHttpCall outside("http://127.0.0.1:8002/");
    outside.Open();
    CHECK(AwaitOutcome(outside) == "401 who");
    CHECK(std::exchange(seen, "") == "[127.0.0.1:8002\n|]");
    CHECK(origin.Output() == "none\n");

    test::CHttpCall typed("http://127.0.0.1:8002/");
    actions = {Types("CORP\\alice", "secret")};
    typed.Open();
    CHECK(AwaitOutcome(typed) == "200 hello");
    CHECK(std::exchange(seen, "") == "[127.0.0.1:8002\n|]");

    test::CHttpCall inside("http://intranet:8002/");
    inside.Open();
    CHECK(AwaitOutcome(inside) == "200 hello");
    CHECK(seen == "");
    CHECK(origin.Output() == "none\nnone\n1\n3\npassed\nnone\n1\n3\npassed\n");
}

TEST_CASE_FIXTURE(Peers,
                  "through squid a server's challenge is the server's, and the proxy keeps its password") {
    const test::CPeer squid("squid.sh 3132 basic", 3132);
    const auto proxy = test::MakeProxy(3132, "alice", "secret");
    const std::string page = "http://127.0.0.1:8000/private/page";

    test::CProxiedCall declined(page, proxy);
    declined.Open();
    CHECK(AwaitOutcome(declined).substr(0, 4) == "401 ");

    test::CProxiedCall answered(page, proxy);
    actions = {Types("alice", "secret")};
    answered.Open();
    CHECK(AwaitOutcome(answered) == "200 hello");
    CHECK(seen == "[127.0.0.1:8000|site][127.0.0.1:8000|site]");
    CHECK(proxy->GetUser() + ":" + proxy->GetPassword() == "alice:secret");
}

TEST_CASE_FIXTURE(Peers, "tinyproxy carries requests, and asks for its own password") {
    const test::CPeer open("tinyproxy.sh 3140", 3140);
    const test::CPeer guarded("tinyproxy.sh 3141 alice secret", 3141);
    test::CProxiedCall plain(kPage, test::MakeProxy(3140));
    plain.Open();
    CHECK(AwaitOutcome(plain) == "200 hello");

    const auto proxy = test::MakeProxy(3141);
    test::CProxiedCall call(kPage, proxy);
    actions = {Types("alice", "secret")};
    call.Open();
    CHECK(AwaitOutcome(call) == "200 hello");
    test::CProxiedCall later(kPage, proxy);
    later.Open();
    CHECK(AwaitOutcome(later) == "200 hello");
    CHECK(seen == "[127.0.0.1:3141|Tinyproxy]");
}
