#include "Ravlin/auth/digestauth.h"

#include "Tesmor/handle.h"
#include "Tesmor/log.h"
#include "Tesmor/smartpointer.h"
#include "Tesmor/text.h"
#include "Tesmor/util.h"

#include <wincrypt.h>

#include <iterator>

namespace {

using Algorithm = DigestChallenge::Algorithm;

constexpr char kHexDigits[] = "0123456789abcdef";

// Each nonce is answered once.
constexpr char kNonceCount[] = "00000001";

struct CryptProviderTraits : HandleTraitsT<HCRYPTPROV> {
    static void Close(HCRYPTPROV aProvider) { CryptReleaseContext(aProvider, 0); }
};

// Sixteen digits from "0" to "e". Empty when the system's random source fails.
std::string MakeClientNonce() {
    constexpr unsigned kDigitCount = 15;
    constexpr unsigned kRandomRange = 32768;
    WORD random[16];
    CHandleT<CryptProviderTraits> provider;
    if (!CryptAcquireContextA(provider.Put(), nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) ||
        !CryptGenRandom(provider.Get(), sizeof random, reinterpret_cast<BYTE*>(random))) {
        const DWORD error = GetLastError();
        LOG_TRACE(LOG_ERROR, "CDigestAuth::do_GenerateCredentials, no random source! err=" << error);
        return {};
    }

    std::string nonce;
    for (const WORD value : random)
        nonce += kHexDigits[value % kRandomRange * kDigitCount / kRandomRange];
    return nonce;
}

std::string Md5(const std::string& aBytes) {
    unsigned char digest[16];
    CUtilAPI::MD5(aBytes.data(), aBytes.size(), digest);
    return {std::begin(digest), std::end(digest)};
}

std::string Hex(const std::string& aBytes) {
    std::string hex;
    for (const unsigned char byte : aBytes)
        hex += {kHexDigits[byte >> 4], kHexDigits[byte & 0xF]};
    return hex;
}

// A quoted string, with the quotes and backslashes inside it escaped: a server would read CORP\alice as
// CORPalice, and a realm with a quote would end the value early.
std::string Quote(const std::string& aText) {
    std::string quoted = "\"";
    for (const char c : aText) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

std::string CalculateResponse(const DigestChallenge& aChallenge, const DigestRequest& aRequest) {
    // The session key is made from the first hash as it is written, in hexadecimal digits.
    std::string ha1 = Hex(Md5(aRequest.user + ":" + aChallenge.realm + ":" + aRequest.password));
    if (aChallenge.algorithm == Algorithm::Md5Session)
        ha1 = Hex(Md5(ha1 + ":" + aChallenge.nonce + ":" + aRequest.clientNonce));
    const std::string ha2 = Md5(aRequest.method + ":" + aRequest.uri);

    std::string text = ha1 + ":" + aChallenge.nonce + ":";
    if (aChallenge.offersQopAuth)
        text += kNonceCount + (":" + aRequest.clientNonce) + ":auth:";
    return Hex(Md5(text + Hex(ha2)));
}

} // namespace

std::string MakeDigestCredentials(const DigestChallenge& aChallenge, const DigestRequest& aRequest) {
    std::string value = "Digest username=" + Quote(aRequest.user);
    const auto add = [&value](const std::string& aName, const std::string& aValue) {
        value += ", " + aName + "=" + aValue;
    };
    add("realm", Quote(aChallenge.realm));
    add("nonce", Quote(aChallenge.nonce));
    add("uri", Quote(aRequest.uri));
    if (aChallenge.algorithm != Algorithm::Unnamed)
        add("algorithm", aChallenge.algorithm == Algorithm::Md5Session ? "MD5-sess" : "MD5");
    add("response", Quote(CalculateResponse(aChallenge, aRequest)));
    if (!aChallenge.opaque.empty())
        add("opaque", Quote(aChallenge.opaque));
    if (aChallenge.offersQopAuth) {
        add("qop", "auth");
        add("nc", kNonceCount);
        add("cnonce", Quote(aRequest.clientNonce));
    }
    return value;
}

std::string CDigestAuth::do_GenerateCredentials(IHttpClient* aChannel, const char* aChallenge,
                                                const char* aUsername, const char* aPassword) {
    LOG_ASSERT_RETURN(aChannel && aChallenge, {});
    DigestRequest request;
    request.user = CStringWrapper(aUsername);
    request.password = CStringWrapper(aPassword);
    LOG_TRACE_THIS(LOG_INFO, "CDigestAuth::do_GenerateCredentials, Username=" << request.user);
    if (request.user.empty() || !StartsWithNoCase(aChallenge, kSchemeDigest))
        return {};

    CSmartPointerT<CHttpUrl> url;
    if (RV_FAILED(aChannel->GetUrl(url.Receive())) || RV_FAILED(aChannel->GetRequestMethod(request.method)))
        return {};
    // The server compares this with the request's target, which has no fragment. That of a CONNECT is the
    // destination's "host:port".
    const std::string target = request.method == "CONNECT" ? url->GetHostPort(true) : url->GetPath();
    request.uri = target.substr(0, target.find('#'));

    const std::optional<DigestChallenge> challenge = ParseChallenge(aChallenge);
    if (!challenge) {
        LOG_TRACE_THIS(LOG_ERROR, "CDigestAuth::::do_GenerateCredentials, ParseChallenge() failed!");
        return {};
    }
    if (challenge->algorithm == Algorithm::Unsupported) {
        LOG_TRACE_THIS(LOG_ERROR, "CDigestAuth::::do_GenerateCredentials, unsupported algorithm requested by "
                                  "Digest authentication");
        return {};
    }
    request.clientNonce = MakeClientNonce();
    return request.clientNonce.empty() ? std::string() : MakeDigestCredentials(*challenge, request);
}
