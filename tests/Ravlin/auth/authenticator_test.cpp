#include "Ravlin/auth/digestauth.h"
#include "tests/support/host.h"
#include "tests/support/httprecorder.h"

using test::Contains;

namespace {

struct Channel : test::CHttpCall {
    Channel() : CHttpCall("http://127.0.0.1/dir/page?q=1#part") {}

    std::string Answer(const std::string& aChallenge, const char* aUser,
                       const char* aPassword = "open sesame") {
        authenticator = IAuthenticator::GetAuthenticatorFromScheme(GetSchemeFromChallenge(aChallenge));
        REQUIRE(authenticator);
        return authenticator->GenerateCredentials(client.Get(), aChallenge.c_str(), aUser, aPassword);
    }

    CSmartPointerT<IAuthenticator> authenticator;
};

} // namespace

TEST_CASE_FIXTURE(Channel, "Basic takes one step, and needs a name") {
    CHECK(Answer("Basic realm=x", "") == "");
    CHECK(Answer("Basic", "a", nullptr) == "Basic YTo=");
    CHECK(Answer("basic realm=x", "Aladdin") == "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    CHECK(authenticator->GenerateCredentials(client.Get(), "Basic", "Aladdin", "") == "");
    CHECK(IAuthenticator::GetAuthenticatorFromScheme("Negotiate") == nullptr);
}

TEST_CASE("Digest credentials follow the example of RFC 2617 and its variants") {
    const std::string common = R"(realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093")";
    const std::string withQop = R"(, qop=auth, nc=00000001, cnonce="0a4f113b")";
    const std::pair<std::string, std::string> cases[] = {
        {R"(, qop="auth,auth-int", opaque="5c,c")",
         R"(response="6629fae49393a05397450978507c4ef1", opaque="5c,c")" + withQop},
        {R"(,QOP = "auth-int" stale=false algorithm=md5)",
         R"(algorithm=MD5, response="670fd8c2df070c60b045671b8b24ff02")"},
        {", qop=auth, algorithm=MD5-sess",
         R"(algorithm=MD5-sess, response="68c13aa36c0e5ab2e1e1e684dacc873b")" + withQop},
    };
    for (const auto& [parameters, expected] : cases) {
        const auto challenge = ParseChallenge("Digest " + common + parameters);
        REQUIRE(challenge);
        CHECK(MakeDigestCredentials(*challenge,
                                    {"Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b"}) ==
              R"(Digest username="Mufasa", )" + common + R"(, uri="/dir/index.html", )" + expected);
    }
}

TEST_CASE_FIXTURE(Channel, "Digest names the request and a fresh nonce, and refuses what it cannot answer") {
    const std::string challenge = "Digest realm=r, nonce=n, qop=auth";
    const std::string first = Answer(challenge, R"(CORP\al"ice)");
    CHECK(Contains(first, R"(username="CORP\\al\"ice", realm="r", nonce="n", uri="/dir/page?q=1", )"));
    const std::string nonce = first.substr(first.find("cnonce=\"") + 8);
    CHECK(nonce.find_first_not_of("0123456789abcde") == 16);
    CHECK_FALSE(Contains(Answer(challenge, "alice"), nonce));

    for (const std::string rest : {"algorithm=SHA-256", "realm=\"open", "realm=", "realm"})
        CHECK_MESSAGE(Answer("Digest nonce=n, " + rest, "alice") == "", rest);
}

TEST_CASE("the realm to show is the last one, quoted or not") {
    CHECK(GetRealmFromChallenge(R"(Basic realm="two words", charset=x)") == "two words");
    CHECK(GetRealmFromChallenge("Digest realm=a REALM=b c") == "b");
    CHECK(GetRealmFromChallenge("Basic realm=") == "");
    CHECK(GetRealmFromChallenge("NTLM") == "");
}

// Under Wine each security context keeps a helper process.
TEST_CASE_FIXTURE(Channel, "NTLM starts with a negotiation, needs a token next, and frees its context") {
    const auto hasHelper = [] {
        return test::RunOnHost("ps -C ntlm_auth -o stat= | grep -v Z || true") != "";
    };
    CHECK(Contains(Answer("NTLM", "CORP\\alice"), "NTLM TlRMTVNTUAAB"));
    CHECK_FALSE(authenticator->HaveAuthenticateComplete());
    CHECK(authenticator->GenerateCredentials(client.Get(), "NTLM", "CORP\\alice", "") == "");
    CHECK(authenticator->HaveAuthenticateComplete());

    CHECK(hasHelper());
    authenticator.Reset();
    CHECK(test::PumpUntil([&] { return !hasHelper(); }));
}
