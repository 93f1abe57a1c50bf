/*
 * Feeds damaged HTTP text to the readers of requests, responses, chunks, ranges, uploads, URLs and
 * login challenges, and checks rules that must hold whatever the input. A reader takes an input
 * and a source of random choices, and returns true when the input was understood. Refused input
 * merely gives false, while a broken rule goes to Expect. The test hands Attack a table of readers
 * with valid samples.
 */
#include "Ravlin/auth/digestauth.h"
#include "Ravlin/message/httpurl.h"
#include "Ravlin/message/httputil.h"
#include "Ravlin/message/multipart.h"
#include "Ravlin/message/parsehttpheader.h"
#include "Tesmor/smartpointer.h"
#include "Tesmor/text.h"
#include "Tesmor/util.h"
#include "tests/e2e/hostile/driver.h"
#include "tests/support/ravlin.h"

using namespace test;

namespace {

// The first chunk carries an extension, and the second has its size in hexadecimal: 1A is 26, the
// length of the alphabet. A trailer field follows the last chunk.
const std::string kChunks =
    "5;note=1\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nExpires: 0\r\n\r\n";

// The finished messages, written out again.
template <class HeaderMgr>
std::string ParseMessages(const std::vector<std::string_view>& aPieces, bool aInParts) {
    HeaderMgr head;
    CHttpParserT<HeaderMgr> parser(head);
    parser.SetPartCallback(aInParts);
    std::string messages;
    std::string body;
    // Content gathers in body until the parser is finished, so delivery in parts and delivery at
    // once end in the same text. The exchange empties body, or the next message would begin with
    // this one's content.
    const auto takeContent = [&] {
        std::string part;
        parser.GetContent(part);
        body += part;
        if (!parser.IsFinished())
            return;
        const auto size = static_cast<int64_t>(body.size());
        // Where the head told no length, value_or puts the actual size on both sides and the check
        // holds.
        Expect(parser.GetBodyLength().value_or(size) == size, "a body has the length that its head told");
        head.Flatten(messages);
        messages += std::exchange(body, {});
    };

    for (const std::string_view piece : aPieces) {
        CDataPackage package(Guard(piece));
        // One piece can hold the end of a message and the start of the next, so Parse is called
        // until the package is empty. An error other than partial data ends the reading but keeps
        // the messages already finished.
        while (package.GetPackageLength() > 0) {
            const int rv = parser.Parse(package);
            if (rv == RV_OK)
                takeContent();
            else if (rv != RV_ERROR_PARTIAL_DATA)
                return messages;
        }
    }
    // A body without a stated length ends with the connection, as in the 407 sample, and is
    // complete only here.
    if (parser.FinishAtClose(true))
        takeContent();
    return messages;
}

bool ReadRequests(std::string_view aInput, CMutator& aRandom) {
    const std::string whole = ParseMessages<CHttpRequestHeaderMgr>({aInput}, false);
    const bool inParts = aRandom.OneIn(2);
    // Message boundaries depend on the bytes and not on how they arrive, so a random cutting has
    // to give what one piece gave, even when the input ends in an error.
    Expect(ParseMessages<CHttpRequestHeaderMgr>(Cut(aInput, aRandom), inParts) == whole,
           "cuts change nothing");
    return !whole.empty();
}

bool ReadResponses(std::string_view aInput, CMutator& aRandom) {
    const bool inParts = aRandom.OneIn(2);
    return !ParseMessages<CHttpResponseHeaderMgr>(Cut(aInput, aRandom), inParts).empty();
}

bool ReadChunks(std::string_view aInput, CMutator& aRandom) {
    CHttpChunkedDataDecoder decoder(INT64_MAX);
    std::string content;
    for (const std::string_view piece : Cut(aInput, aRandom)) {
        size_t consumed = 0;
        if (!decoder.HandleChunkedContent(content, consumed, Guard(piece).data(), piece.size()))
            return false;
        // Before the body's end a piece must be used up whole, because the loop does not offer the
        // rest again.
        Expect(consumed == piece.size() || decoder.IsDone(), "only what follows the body is left");
    }
    return decoder.IsDone();
}

bool ReadContentRange(std::string_view aInput, CMutator&) {
    const auto range = ParseContentRange(aInput);
    // begin < end rules out an empty range. An unknown total becomes INT64_MAX, which leaves the
    // end unbounded.
    Expect(!range || (0 <= range->begin && range->begin < range->end &&
                      range->end <= range->total.value_or(INT64_MAX)),
           "a range lies inside its file");
    return range.has_value();
}

// The first line is the content type.
bool ReadUpload(std::string_view aInput, CMutator&) {
    const std::string_view type = aInput.substr(0, aInput.find('\n'));
    std::string name;
    std::string data;
    // The body starts at the line feed that ends the type. Without one, the type is the whole
    // input and the body is empty.
    const int rv = FindUploadedFile(Guard(type), aInput.substr(type.size()), "file", name, data);
    Expect(name.find_first_of("\\/") == std::string::npos, "a file name has no directory");
    return rv == RV_OK;
}

bool ReadUrl(std::string_view aInput, CMutator&) {
    const CSmartPointerT<CHttpUrl> url(new CHttpUrl);
    if (!url->Initialize(std::string(aInput)))
        return false;
    const CSmartPointerT<CHttpUrl> again(new CHttpUrl);
    Expect(again->Initialize(url->GetUrlText()) && again->GetHostPort(true) == url->GetHostPort(true),
           "a URL's text names the same server");
    return true;
}

bool ReadBasicChallenge(std::string_view aInput, CMutator&) {
    const std::string challenge(aInput);
    return !GetRealmFromChallenge(challenge).empty() &&
           EqualsNoCase(GetSchemeFromChallenge(challenge), kSchemeBasic);
}

bool ReadDigestChallenge(std::string_view aInput, CMutator&) {
    const auto challenge = ParseChallenge(aInput);
    return challenge && !MakeDigestCredentials(*challenge, {"ann", "secret", "GET", "/", "0123"}).empty();
}

// What the token says is for the system's security package to read.
bool ReadNtlmToken(std::string_view aInput, CMutator&) {
    CStringWrapper token;
    // The decoder gets only a pointer, so the appended NUL marks the end of the text.
    CUtilAPI::Base64Decoder(Guard(std::string(aInput) + '\0').data(), token);
    // Four characters carry three bytes: 8 characters allow 6 bytes, and 7 allow 5 after rounding
    // down.
    Expect(token.size() <= aInput.size() * 3 / 4, "a token is no longer than its text allows");
    return StartsWith(token, "NTLMSSP");
}

} // namespace

TEST_CASE("the readers of HTTP withstand hostile input") {
    StartRavlin();
    // The file's content contains --b1x, which begins like the boundary but does not end the part.
    // The file name carries a directory, which ReadUpload expects to be gone.
    const std::string parts =
        "--b1\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n"
        "--b1\r\nContent-Disposition: form-data; name=\"file\"; filename=\"C:\\d\\a.txt\"\r\n"
        "Content-Type: text/plain\r\n\r\none\r\n--b1x\r\ntwo\r\n--b1--\r\n";
    // Some samples put messages back to back: 11 bytes of content are followed directly by GET,
    // and a 304 without a body by the next response.
    Attack({
        {"HTTP requests",
         ReadRequests,
         {"GET /a?b=1 HTTP/1.1\r\nHost: a:80\r\nAccept: a\r\nAccept: b\r\n\r\nHEAD / HTTP/1.0\r\n\r\n",
          "POST /up HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello worldGET / HTTP/1.1\r\n\r\n",
          "PUT /up HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + kChunks}},
        {"HTTP responses",
         ReadResponses,
         {"HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\nContent-Length: 11\r\n\r\nhello world",
          "HTTP/1.1 304 Not Modified\r\n\r\nHTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + kChunks,
          "HTTP/1.0 407 Who\r\nProxy-Authenticate: NTLM\r\nProxy-Connection: close\r\n\r\nup to the close"}},
        {"chunks", ReadChunks, {kChunks, "0x100\r\n" + std::string(256, 'x') + "\r\n0\r\n\r\nrest"}},
        {"Content-Range", ReadContentRange, {"bytes 100-199/1000", "bytes 0-4294967296/*"}},
        {"multipart bodies",
         ReadUpload,
         {"multipart/form-data; boundary=b1\n" + parts,
          "Multipart/Form-Data; boundary=\"b1\"; a=b\n" + parts}},
        {"URLs",
         ReadUrl,
         {"http://host.example:8080/a/b?c=1#d", " HTTPS://127.0.0.1", "file://host/c:/d/proxy.pac"}},
        {"Basic challenges",
         ReadBasicChallenge,
         {R"(Basic realm="the office", charset="UTF-8")", "basic REALM=corp"}},
        {"Digest challenges",
         ReadDigestChallenge,
         {R"(Digest realm="corp", nonce="5f1a", qop="auth-int, auth", opaque="x", stale=false)",
          "Digest realm = corp,nonce=12,algorithm=MD5-sess"}},
        {"NTLM tokens", ReadNtlmToken, {" TlRMTVNTUAACAAAAAAAAACgAAAABggAAU3J2Tm9uY2UAAAAAAAAAAA=="}},
    });
}
