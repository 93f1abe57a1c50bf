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

// The responses were worked out by hand from the RFCs' formulas. For MD5-sess the session key hashes the
// first hash's hexadecimal form, and a CONNECT names "host:port" as its uri.
TEST_CASE("Digest credentials follow the examples of RFC 2617 and RFC 7616, and their variants") {
    const std::string rfc2617 = R"(realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093")";
    const std::string rfc7616 =
        R"(realm="http-auth@example.org", nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v")";
    const std::string cnonce7616 = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    const DigestRequest get2617{"Mufasa", "Circle Of Life", "GET", "/dir/index.html", "0a4f113b"};
    const DigestRequest get7616{"Mufasa", "Circle of Life", "GET", "/dir/index.html", cnonce7616};
    const DigestRequest connect7616{"Mufasa", "Circle of Life", "CONNECT", "www.example.org:443", cnonce7616};
    const std::string qop2617 = R"(, qop=auth, nc=00000001, cnonce="0a4f113b")";
    const std::string qop7616 = R"(, qop=auth, nc=00000001, cnonce=")" + cnonce7616 + '"';
    const struct {
        const std::string& common;
        std::string parameters;
        const DigestRequest& request;
        std::string expected;
    } cases[] = {
        {rfc2617, R"(, qop="auth,auth-int", opaque="5c,c")", get2617,
         R"(uri="/dir/index.html", response="6629fae49393a05397450978507c4ef1", opaque="5c,c")" + qop2617},
        {rfc2617, R"(,QOP = "auth-int" stale=false algorithm=md5)", get2617,
         R"(uri="/dir/index.html", algorithm=MD5, response="670fd8c2df070c60b045671b8b24ff02")"},
        {rfc2617, ", qop=auth, algorithm=MD5-sess", get2617,
         R"(uri="/dir/index.html", algorithm=MD5-sess, response="8e3825c57e897f5a0dec6c2d4e5059d0")" +
             qop2617},
        {rfc2617, ", algorithm=MD5-sess", get2617,
         R"(uri="/dir/index.html", algorithm=MD5-sess, response="4726bc10c33fa6cb357eb27807b1cce8")"},
        {rfc7616, ", qop=auth, algorithm=MD5", get7616,
         R"(uri="/dir/index.html", algorithm=MD5, response="8ca523f5e9506fed4657c9700eebdbec")" + qop7616},
        {rfc7616, ", qop=auth, algorithm=MD5-sess", get7616,
         R"(uri="/dir/index.html", algorithm=MD5-sess, response="e783283f46242139c486a698fec7211d")" +
             qop7616},
        {rfc7616, ", qop=auth, algorithm=MD5-sess", connect7616,
         R"(uri="www.example.org:443", algorithm=MD5-sess, response="9a2578800c95a8acb16eee6512e37060")" +
             qop7616},
        {rfc7616, "", connect7616,
         R"(uri="www.example.org:443", response="b7584b6acc30c4a28bd33a9b39647e8e")"},
    };
    for (const auto& item : cases) {
        CAPTURE(item.parameters);
        const auto challenge = ParseChallenge("Digest " + item.common + item.parameters);
        REQUIRE(challenge);
        CHECK(MakeDigestCredentials(*challenge, item.request) ==
              R"(Digest username="Mufasa", )" + item.common + ", " + item.expected);
    }
}

TEST_CASE_FIXTURE(Channel, "Digest names the request and a fresh nonce, and refuses what it cannot answer") {
    const std::string challenge = "Digest realm=r, nonce=n, qop=auth";
    const std::string first = Answer(challenge, R"(CORP\al"ice)");
    CHECK(Contains(first, R"(username="CORP\\al\"ice", realm="r", nonce="n", uri="/dir/page?q=1", )"));
    const std::string nonce = first.substr(first.find("cnonce=\"") + 8);
    CHECK(nonce.find_first_not_of("0123456789abcde") == 16);
    CHECK_FALSE(Contains(Answer(challenge, "alice"), nonce));
    client->SetRequestMethod("CONNECT");
    CHECK(Contains(Answer(challenge, "alice"), R"(, uri="127.0.0.1:80", )"));

    for (const std::string rest : {"algorithm=SHA-256", "realm=\"open", "realm=", "realm"})
        CHECK_MESSAGE(Answer("Digest nonce=n, " + rest, "alice") == "", rest);
}

TEST_CASE("the realm to show is the one that is answered, whatever other values hold") {
    CHECK(GetRealmFromChallenge(R"(Basic realm="two words", charset=x)") == "two words");
    for (const std::string challenge :
         {R"(Digest realm="a", nonce=n, opaque="x, realm=evil")", R"(Digest nonce="realm=evil", REALM=a)"}) {
        CAPTURE(challenge);
        CHECK(GetRealmFromChallenge(challenge) == "a");
        CHECK(ParseChallenge(challenge)->realm == "a");
    }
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
