/*
 * Runs HTTP calls against local servers that ask for Digest or NTLM credentials, and compares the
 * outcome the client reports, the lines the server printed for its requests, and the prompts the
 * user saw. The Peers fixture sets up the page and the proxy settings, and its destructor searches
 * the log for credentials once a test is over. A test queues the user's answer in `actions` before
 * it opens the call. Prompts collect in `seen` as [host:port|realm], so a test that makes several
 * calls either empties `seen` after each or expects its whole content at the end.
 */
#include "tests/Ravlin/auth/logon.h"
#include "tests/Ravlin/auth/proxiedcall.h"
#include "tests/Ravlin/proxy/browserfixtures.h"
#include "tests/support/host.h"
#include "tests/support/promptuser.h"
#include "tests/support/rawsocket.h"

#include <iterator>
#include <vector>

using test::AwaitOutcome;
using test::Contains;

namespace {

// The browser names a proxy, which no request here uses, and the hosts that are reached without it.
struct Peers : test::CPromptUser {
    Peers() {
        test::WriteFile("www/page", "hello");
        test::SetManualProxy("http=127.0.0.1:3999");
        // The last test depends on this list: server.corp counts as intranet because it is named
        // here. As mere text, "10.1.2.3." would match 10.* as well, which is why that test tries
        // such spellings.
        test::SetInternetSetting("ProxyOverride", "10.*;192.168.*;127.0.0.5;server.corp;<local>");
    }

    ~Peers() {
        const std::string log = test::ReadLog();
        // The tests log on with the password "secret", so finding that word means a credential
        // reached the log. CHECK only records the failure, while a REQUIRE would throw out of a
        // destructor and end the program.
        for (const char* secret : {"secret", "response=", "TlRMTVNTUAAD", "-Authorization"})
            CHECK_FALSE_MESSAGE(Contains(log, secret), std::string(secret));
    }
};

// A realm with a quote and a backslash, which travel escaped.
constexpr char kRealm[] = R"(co"rp\x)";

} // namespace

TEST_CASE_FIXTURE(Peers, "a Digest verifier gets the strongest answer it asks for, with the realm intact") {
    // The verdict is what the server says of the second request; the first carries no answer and
    // prints "none". With "SHA-256,MD5-sess" the client passes over SHA-256 and the output is
    // "none", "passed MD5-sess".
    const struct {
        std::string offers, verdict;
    } cases[] = {
        {"Basic,MD5", "passed MD5"},
        {"MD5,Basic", "passed MD5"},
        {"SHA-256,MD5-sess", "passed MD5-sess"},
        {"SHA-512-256,Basic", "basic"},
    };
    int port = 8010;
    for (const auto& row : cases) {
        CAPTURE(row.offers);
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/page";
        // The realm goes in single quotes because it holds a double quote and a backslash itself.
        test::CPeer origin("digest_origin.py " + std::to_string(port) + " '" + kRealm + "' " + row.offers,
                           port);
        test::CHttpCall call(url);
        actions = {Types("alice", "secret")};
        call.Open();
        CHECK(AwaitOutcome(call) == "200 hello");
        CHECK(origin.Output() == "none\n" + row.verdict + "\n");
        // Emptying `seen` here lets the next row compare its own prompt alone.
        CHECK(std::exchange(seen, "") == "[127.0.0.1:" + std::to_string(port) + "|" + kRealm + "]");
        ++port;
    }

    // No challenge can be answered, so the user is not asked.
    test::CPeer origin("digest_origin.py 8019 corp SHA-256", 8019);
    // SHA-256 is the sole offer, so the 401 and its body "who" go through to the caller.
    test::CHttpCall call("http://127.0.0.1:8019/page");
    call.Open();
    CHECK(AwaitOutcome(call) == "401 who");
    CHECK(seen == "");
}

TEST_CASE_FIXTURE(Peers, "a stale nonce is answered again without asking the user, who is asked once") {
    // The user takes 1.5 seconds longer than the nonce lives, so the first answer is already stale
    // when it is sent: a lifetime of 1000 ms gives a pause of 2500 ms. The lifetime is captured by
    // value because the action runs after this lambda has returned.
    const auto slowUser = [this](int aLifetimeMs) {
        actions = {[aLifetimeMs](HWND aDialog) {
            test::PumpFor(std::chrono::milliseconds(aLifetimeMs + 1500));
            Types("alice", "secret")(aDialog);
        }};
    };
    SUBCASE("the verifier") {
        test::CPeer origin("digest_origin.py 8020 corp MD5 1", 8020);
        test::CHttpCall call("http://127.0.0.1:8020/page");
        slowUser(1000);
        call.Open();
        CHECK(AwaitOutcome(call) == "200 hello");
        // Three requests but one prompt: the answer to the fresh nonce is made from the
        // credentials already typed.
        CHECK(origin.Output() == "none\nstale MD5\npassed MD5\n");
        CHECK(seen == "[127.0.0.1:8020|corp]");
    }
    SUBCASE("Apache") {
        const test::CPeer apache("apache.sh 8021 www 1", 8021);
        test::CHttpCall call("http://127.0.0.1:8021/page");
        slowUser(1000);
        call.Open();
        CHECK(AwaitOutcome(call) == "200 hello");
        // The password stays, so a further request needs no prompt either.
        CHECK(test::SendText(*call.client, "") == RV_OK);
        // AwaitOutcome emptied the list of bodies the first time, so this waits for the second
        // response.
        CHECK(AwaitOutcome(call) == "200 hello");
        CHECK(seen == "[127.0.0.1:8021|corp]");
        // Apache prints no verdicts to compare, so the log line is the proof that the stale nonce
        // was met at all.
        CHECK(Contains(test::ReadLog(), "the nonce was stale"));
    }
}

// Each request goes in origin-form, which the verifier compares with the answer's uri.
TEST_CASE_FIXTURE(Peers,
                  "every request may renew a stale nonce, and goes to the origin as the answer names it") {
    test::CPeer origin("digest_origin.py 8022 corp MD5 first", 8022);
    test::CHttpCall call("http://127.0.0.1:8022/page");
    actions = {Types("alice", "secret")};
    call.Open();
    CHECK(AwaitOutcome(call) == "200 hello");
    // Each path costs three requests: one without an answer, one with a stale nonce, one that
    // passes. Five paths give fifteen lines, and a single prompt covers them.
    std::string verdicts = "none\nstale MD5\npassed MD5\n";
    for (const std::string path : {"/two", "/three?x=1", "/four", "/five"}) {
        CAPTURE(path);
        REQUIRE(call.client->SetPath(path) == RV_OK);
        CHECK(test::SendText(*call.client, "") == RV_OK);
        CHECK(AwaitOutcome(call) == "200 hello");
        verdicts += "none\nstale MD5\npassed MD5\n";
    }
    CHECK(origin.Output() == verdicts);
    CHECK(seen == "[127.0.0.1:8022|corp]");
}

TEST_CASE_FIXTURE(Peers,
                  "the logged-on user's NTLM answer goes only to a host that the intranet rule names") {
    test::LogOnAs(L"CORP\\alice", L"secret");
    for (const char* name : {"intranet", "server.corp", "10.attacker.example", "outside.example"})
        test::AddHostName(name);
    // With a final dot an address is a name, which the resolver may send anywhere.
    const std::string dotted[] = {"127.0.0.5.", "127.5.", "2130706437.", "0x7f.0.0.5.", "10.1.2.3."};
    for (const std::string& name : dotted)
        test::AddHostName(name);
    test::CPeer origin("ntlm_origin.py 8002", 8002);

    // An address written as one number has no dot, and is still no name of the intranet.
    std::vector<std::string> outsiders = {"2130706433", "0x7f000001", "017700000001", "127.1",
                                          "10.attacker.example"};
    outsiders.insert(outsiders.end(), std::begin(dotted), std::end(dotted));
    for (const std::string& host : outsiders) {
        CAPTURE(host);
        test::CHttpCall call("http://" + host + ":8002/");
        call.Open();
        CHECK(AwaitOutcome(call) == "401 who");
        // No action is queued, so the prompt yields no credentials and the 401 stands. The part
        // after the bar is empty because no realm is shown.
        CHECK(std::exchange(seen, "") == "[" + host + ":8002\n|]");
    }

    // Nor when another server sends the client there.
    test::CRawListener outside(8003);
    for (const std::string host : {"0x7f000001", "127.0.0.5."}) {
        CAPTURE(host);
        test::CHttpCall sent("http://outside.example:8003/");
        sent.Open();
        auto redirecting = outside.Accept();
        redirecting.ReadHead();
        redirecting.Send("HTTP/1.1 302 Found\r\nLocation: http://" + host +
                         ":8002/\r\nContent-Length: 0\r\n\r\n");
        CHECK(AwaitOutcome(sent) == "401 who");
        CHECK(std::exchange(seen, "") == "[" + host + ":8002\n|]");
    }
    // Ten hosts called directly and two reached by redirect make twelve requests. The comparison
    // is exact, so a single NTLM message sent to any of them would show up as an extra line.
    std::string refused;
    for (size_t i = 0; i < outsiders.size() + 2; ++i)
        refused += "none\n";
    CHECK(origin.Output() == refused);

    // A plain name, and a name on the bypass list, are of the intranet.
    for (const std::string host : {"intranet", "server.corp", "SERVER.CORP"}) {
        CAPTURE(host);
        test::CHttpCall call("http://" + host + ":8002/");
        call.Open();
        CHECK(AwaitOutcome(call) == "200 hello");
    }
    CHECK(seen == "");
    // For each of the three hosts the server sees a bare request, then NTLM messages 1 and 3.
    // SERVER.CORP passes too, so the bypass list is matched without regard to case.
    CHECK(test::Contains(origin.Output(), "none\n1\n3\npassed\nnone\n1\n3\npassed\nnone\n1\n3\npassed\n"));
}
