/*
 * Checks where the message parser lets a request or response end, which decides what is body and
 * what belongs to the next message. Feed runs one message through a fresh parser and turns the
 * outcome into a short string, and Parse repeats that with the same bytes cut in many ways and
 * insists on the same outcome. Most tests are tables of wire text and outcome built on these two.
 * The tests on closing afterwards and on parts use a parser directly, since the one needs its
 * verdict and the other its state from call to call.
 */
#include "Ravlin/message/parsehttpheader.h"

#include "tests/support/testing.h"

#include <functional>
#include <vector>

namespace {

using Pieces = std::vector<std::string_view>;

const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = "Transfer-Encoding: chunked\r\n\r\n";

// Feeds one message and tells the outcome: "body|what followed", "body|closed", "waiting" or "refused".
template <class HeaderMgr>
std::string Feed(const Pieces& aPieces,
                 const std::function<void(CHttpParserT<HeaderMgr>&, HeaderMgr&)>& aSetUp) {
    HeaderMgr head;
    CHttpParserT<HeaderMgr> parser(head);
    // Options such as the request method or the limit have to be in place before the first byte is
    // parsed.
    if (aSetUp)
        aSetUp(parser, head);

    std::string rest;
    for (const std::string_view piece : aPieces) {
        CDataPackage data(piece);
        // A finished parser would take further bytes as the start of a new message, so later
        // pieces skip it and go to rest untouched. Results other than the two failures just mean
        // that more input is needed.
        if (const int rv = parser.IsFinished() ? RV_OK : parser.Parse(data);
            rv == RV_ERROR_FAILURE || rv == RV_ERROR_OUT_OF_MEMORY)
            return "refused";
        // Parse takes what it uses out of the package, so this adds only what it left behind.
        rest += data.FlattenPackage();
    }
    // Plays the peer's close. It ends a body that has no other end, but cannot complete one that
    // is short of its length or its last chunk.
    if (parser.FinishAtClose(true))
        rest = "closed";
    std::string body;
    return parser.IsFinished() && parser.GetContent(body) == RV_OK ? body + "|" + rest : "waiting";
}

// The outcome, which must be the same whole, cut in two anywhere, and byte by byte.
template <class HeaderMgr>
std::string Parse(std::string_view aWire,
                  const std::function<void(CHttpParserT<HeaderMgr>&, HeaderMgr&)>& aSetUp = {}) {
    const std::string whole = Feed<HeaderMgr>({aWire}, aSetUp);
    Pieces bytes;
    for (size_t i = 0; i < aWire.size(); ++i)
        bytes.push_back(aWire.substr(i, 1));
    CHECK(Feed<HeaderMgr>(bytes, aSetUp) == whole);

    // Short texts are cut at every position, long ones at about 200: a head of 262144 bytes gets a
    // step of 1 + 1310 and so 200 cuts.
    const size_t step = 1 + aWire.size() / 200;
    for (size_t cut = 1; cut < aWire.size(); cut += step) {
        CAPTURE(cut);
        REQUIRE(Feed<HeaderMgr>({aWire.substr(0, cut), aWire.substr(cut)}, aSetUp) == whole);
    }
    return whole;
}

struct Case {
    std::string wire, outcome;
};

} // namespace

TEST_CASE("a response ends in the same place wherever its stream is cut") {
    // A 204 or 304 ends with its head, whatever length or coding it claims, and chunks win over a
    // length. Chunk sizes are read generously: blanks, an extension, a "0x" and a bare LF are
    // accepted, so "0xA" announces the ten digits after it and "000" is the last chunk. "hell"
    // stays waiting because a close does not make up for the fifth byte that was promised.
    const Case cases[] = {
        {kOk + "Content-Length: 5\r\n\r\nhelloXYZ", "hello|XYZ"},
        {kOk + "Content-Length:\t5\r\nConnection: close\r\n\r\nhell", "waiting"},
        {kOk + "Content-Length: 5000000000\r\n\r\nhello", "waiting"},
        {kOk + "Content-Length: 0\r\n\r\nXYZ", "|XYZ"},
        {"HTTP/1.1 204 No Content\r\n\r\nXYZ", "|XYZ"},
        {"HTTP/1.1 304 Same\r\nContent-Length: 3\r\n" + kChunked + "XYZ", "|XYZ"},
        {"HTTP/1.0 200 OK\r\n\r\nhello", "hello|closed"},
        {"HTTP/1.0 200 OK\r\n\r\n", "|closed"},
        {kOk + "Connection: TE, Close\r\n\r\nhello", "hello|closed"},
        {kOk + "Content-Length: 2\r\nTransfer-Encoding: Chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\nX-T: "
               "1\r\n\r\nXYZ",
         "hello|XYZ"},
        {kOk + kChunked + " 2 \r\n\r\n\r\n0xA\n0123456789\r\n000\n\n", "\r\n0123456789|"},
        {kOk + "Connection: close\r\n" + kChunked + "5\r\nhello\r\n0\r\n", "waiting"},

        // Without a length or chunks, the body runs to the close whatever the connection was meant to do.
        {kOk + "\r\n", "|closed"},
        {kOk + "\r\nhello", "hello|closed"},
        {"HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n", "|closed"},
        {"HTTP/1.0 205 Reset\r\n\r\nXYZ", "XYZ|closed"},

        // The last transfer coding decides, on one line or on several.
        {kOk + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\n\x1f\x8b!\r\n0\r\n\r\nXYZ", "\x1f\x8b!|XYZ"},
        {kOk + "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
         "hi|"},
        {kOk + "Transfer-Encoding: chunked\r\n" + kChunked + "2\r\nhi\r\n0\r\n\r\nXYZ", "hi|XYZ"},
        {kOk + "Transfer-Encoding: chunked, gzip\r\n\r\n2\r\nhi\r\n0\r\n\r\n", "2\r\nhi\r\n0\r\n\r\n|closed"},
        {kOk + "Transfer-Encoding: gzip\r\nContent-Length: 2\r\n\r\nhello", "hello|closed"},

        // Interim responses are skipped, and a switch of protocols is final.
        {"HTTP/1.1 100 Continue\r\n\r\n" + kOk + "Content-Length: 2\r\n\r\nhiXYZ", "hi|XYZ"},
        {"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + kOk +
             "Content-Length: 2\r\n\r\nhi",
         "hi|"},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nXYZ", "|XYZ"},

        // A length given twice is one length when both agree.
        {kOk + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nhiXYZ", "hi|XYZ"},
        {kOk + "Content-Length: 2, 2\r\n\r\nhiXYZ", "hi|XYZ"},

        // An obsolete fold is one space.
        {kOk + "Content-Length:\r\n 2\r\n\r\nhiXYZ", "hi|XYZ"},
    };
    for (const Case& one : cases) {
        CAPTURE(one.wire);
        CHECK(Parse<CHttpResponseHeaderMgr>(one.wire) == one.outcome);
    }
}

TEST_CASE("what was asked can rule out a body") {
    // The method has to be told to the parser, because a response does not say what it answers:
    // the length in an answer to HEAD describes a body that is not sent.
    const auto answering = [](HttpAtom aMethod) {
        return
            [=](CHttpResponseParser& aParser, CHttpResponseHeaderMgr&) { aParser.SetRequestMethod(aMethod); };
    };
    const auto noBody = [](CHttpResponseParser& aParser, CHttpResponseHeaderMgr&) {
        aParser.SetNoBody(true);
    };
    const std::string rest = "Content-Length: 3\r\n\r\nXYZ";
    // The three bytes stay outside the body and are left for the next message.
    CHECK(Parse<CHttpResponseHeaderMgr>(kOk + rest, noBody) == "|XYZ");
    CHECK(Parse<CHttpResponseHeaderMgr>(kOk + kChunked + "XYZ", noBody) == "|XYZ");
    CHECK(Parse<CHttpResponseHeaderMgr>(kOk + rest, answering(CHttpAtomList::kHead)) == "|XYZ");
    // A successful CONNECT turns the stream into the tunnel's data right after the head. A refused
    // one, as in the 403 below, is an ordinary response with a body.
    CHECK(Parse<CHttpResponseHeaderMgr>("HTTP/1.0 200 Connected\r\n\r\nXYZ",
                                        answering(CHttpAtomList::kConnect)) == "|XYZ");
    CHECK(Parse<CHttpResponseHeaderMgr>("HTTP/1.0 403 No\r\n" + rest, answering(CHttpAtomList::kConnect)) ==
          "XYZ|");
}

TEST_CASE("a connection whose framing was in doubt carries nothing more") {
    const auto mustClose = [](const std::string& aWire) {
        CHttpResponseHeaderMgr head;
        CHttpResponseParser parser(head);
        CDataPackage data(aWire);
        REQUIRE(parser.Parse(data) == RV_OK);
        return parser.MustCloseAfter();
    };
    // The body itself ends cleanly in these cases. What is in doubt is whether both sides see the
    // same end: a length next to chunks, or chunks in HTTP/1.0, which does not define them.
    CHECK(mustClose(kOk + "Content-Length: 9\r\n" + kChunked + "0\r\n\r\n"));
    CHECK(mustClose("HTTP/1.0 200 OK\r\n" + kChunked + "0\r\n\r\n"));
    CHECK_FALSE(mustClose(kOk + kChunked + "0\r\n\r\n"));
    CHECK_FALSE(mustClose(kOk + "Content-Length: 0\r\n\r\n"));
}

TEST_CASE("a malformed response is refused") {
    // 18446744073709551621 is 2^64 + 5 and would pass for 5 if it wrapped. A bare LF is refused
    // within the head, unlike in a chunk's size line.
    for (const std::string& rest : std::initializer_list<std::string>{
             "Age: 1\n\r\n", "\n", "Content-Length: -1\r\n\r\n", "Content-Length: 5x\r\n\r\n",
             "Content-Length:\r\n\r\n", "Content-Length: 18446744073709551621\r\n\r\n",
             "Content-Length: 2\r\nContent-Length: 3\r\n\r\n", "Content-Length: 2, 3\r\n\r\n",
             "Age 1\r\n\r\n", "Age : 1\r\n\r\n", "Age\t: 1\r\n\r\n", ": 1\r\n\r\n",
             std::string("Age: a\0b\r\n\r\n", 13), "Age: a\rb\r\n\r\n", " Age: 1\r\n\r\n"}) {
        CAPTURE(rest);
        CHECK(Parse<CHttpResponseHeaderMgr>(kOk + rest) == "refused");
    }
    // The long size is 16^17 + 5, which is 5 in 64 bits. The last three rows announce one byte,
    // and directly after it there must be a full CR LF.
    for (const std::string body : {"zz\r\n", "\r\n", "-1\r\n", "5z\r\n", "100000000000000005\r\n", "1\r\nab",
                                   "1\r\na\rb", "1\r\na\n"}) {
        CAPTURE(body);
        CHECK(Parse<CHttpResponseHeaderMgr>(kOk + kChunked + body) == "refused");
    }
}

TEST_CASE("heads, size lines and trailers have their limits") {
    // The text that fills aLength bytes between a beginning and an end, in one line or in many.
    const auto fill = [](std::string aText, size_t aLength, const std::string& aEnd,
                         const std::string& aUnit) {
        // Adds whole units while they still fit along with the ending, and the x's after the loop
        // fill the gap, so the result has exactly aLength bytes.
        while (aText.size() + aUnit.size() + aEnd.size() <= aLength)
            aText += aUnit;
        return aText + std::string(aLength - aText.size() - aEnd.size(), 'x') + aEnd;
    };
    // Each limit is tested at its last allowed byte and one beyond it.
    for (const size_t excess : {0, 1}) {
        CAPTURE(excess);
        const std::string outcome = excess ? "refused" : "|";
        // The first unit makes one endless line, the second many lines of moderate length, so the
        // limit must count the sum and not the single line.
        for (const std::string& unit : {std::string("x"), "\r\nAge: " + std::string(900, '1')}) {
            const std::string head = fill(kOk + "Age: ", 256 * 1024 + excess, "\r\n\r\n", unit);
            // The head states neither length nor chunks, so when it is accepted the empty body
            // runs to the close.
            CHECK(Parse<CHttpResponseHeaderMgr>(head) == (excess ? outcome : "|closed"));
            const std::string trailers = fill("Age: ", 256 * 1024 + excess, "\r\n\r\n", unit);
            CHECK(Parse<CHttpResponseHeaderMgr>(kOk + kChunked + "0\r\n" + trailers) == outcome);
        }
        // A size line has a limit of its own, 16 KiB with its CR LF, far below that for heads and
        // trailers.
        const std::string sizeLine = fill("0;", 16 * 1024 + excess, "\r\n", "x");
        CHECK(Parse<CHttpResponseHeaderMgr>(kOk + kChunked + sizeLine + "\r\n") == outcome);
    }
}

TEST_CASE("a request has a body only when it says so, and only up to the maximum") {
    const std::string post = "POST / HTTP/1.1\r\n";
    // The maximum is 5. A length of 6 is refused from the head alone, before any body byte comes,
    // and chunks are refused when the sizes add up to more, 2 + 4 here. Repeated equal lengths
    // pass as they do in a response, but a length next to chunks, which a response may have, does
    // not.
    const Case cases[] = {
        {"GET / HTTP/1.0\r\nConnection: close\r\n\r\nXYZ", "|XYZ"},
        {post + "Content-Length: 5\r\n\r\nhello", "hello|"},
        {post + "Content-Length: 5, 5\r\n\r\nhello", "hello|"},
        {post + "Content-Length: 6\r\n\r\n", "refused"},
        {post + kChunked + "2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n", "hello|"},
        {post + kChunked + "2\r\nhe\r\n4\r\n", "refused"},
        {"PUT / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "hello|"},
        {"PUT / HTTP/1.1\r\nContent-Length: 6\r\n\r\nhello!", "refused"},
        {"DELETE / HTTP/1.1\r\n" + kChunked + "6\r\nhello!\r\n0\r\n\r\n", "refused"},

        // Each of these could end where another reader would not end it.
        {post + "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n", "refused"},
        {post + "Transfer-Encoding: gzip\r\n\r\nhello", "refused"},
        {post + "Content-Length: 3\r\n" + kChunked + "0\r\n\r\n", "refused"},
        {post + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nhe", "refused"},
        {post + "Content-Length: 1\r\n 2\r\n\r\nhe", "refused"},
        {post + "Content-Length : 2\r\n\r\nhe", "refused"},
        {post + "Content-Length: 2\r\nX-Note : 1\r\n\r\nhe", "refused"},
        {"GET / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n", "refused"},
    };
    const auto limit = [](CHttpRequestParser& aParser, CHttpRequestHeaderMgr&) { aParser.SetGatherLimit(5); };
    for (const Case& one : cases) {
        CAPTURE(one.wire);
        CHECK(Parse<CHttpRequestHeaderMgr>(one.wire, limit) == one.outcome);
    }

    // A body that is not wanted still tells where the next request begins.
    const auto noBody = [](CHttpRequestParser& aParser, CHttpRequestHeaderMgr&) { aParser.SetNoBody(true); };
    // Unlike a response with SetNoBody, which simply ends at its head, this request is still
    // refused for having both a length and chunks.
    CHECK(Parse<CHttpRequestHeaderMgr>(post + "Content-Length: 3\r\n" + kChunked, noBody) == "refused");
}

TEST_CASE("parts are the body's bytes as they come, and the next message starts clean") {
    CHttpResponseHeaderMgr head;
    CHttpResponseParser parser(head);
    // From here on GetContent returns the bytes that the latest Parse added, not the whole body so
    // far.
    parser.SetPartCallback(true);
    const auto take = [&](const std::string& aFirstBlock, const std::string& aSecondBlock) {
        CDataPackage data(aFirstBlock), second(aSecondBlock);
        // Both blocks go in as one package, so a line or a chunk can run across the seam between
        // them.
        data.Append(&second);
        std::string part;
        REQUIRE(parser.Parse(data) == RV_OK);
        REQUIRE(parser.GetContent(part) == RV_OK);
        return part;
    };
    // The seam splits the status code into "2" and "00". The second chunk has announced 3 bytes
    // but only its "l" is there, so the part is "he" + "l".
    CHECK(take("HTTP/1.1 2", "00 OK\r\n" + kChunked + "2\r\nhe\r\n3\r\nl") == "hel");
    // The trailers are still open after this call. Only the empty line that follows finishes the
    // message.
    CHECK(take("lo\r", "\n0\r\nAge: 1\r\n") == "lo");
    CHECK_FALSE(parser.IsFinished());
    CHECK(take("", "\r\n") == "");
    CHECK(parser.IsFinished());

    // Nothing is reset in between: the parser finished the last message, so it starts over by
    // itself, and the status is that of the new head.
    CHECK(take("HTTP/1.1 404 No\r\nContent-Length: 4\r\n\r\na", "b") == "ab");
    CHECK(head.GetStatusCode() == 404);
    // Two of the four bytes are still due, so "cd" completes the body and the "e" does not belong
    // to it.
    CHECK(take("c", "de") == "cd");
    CHECK(parser.IsFinished());

    // However much a chunk announces, what has come is handed out, and nothing more is held.
    CHECK(take(kOk + kChunked + "80000000\r\n", "") == "");
    const std::string piece = test::RandomBytes(64 * 1024);
    for (int i = 0; i < 64; ++i)
        REQUIRE((take(piece, "") == piece));
    CHECK_FALSE(parser.IsFinished());
}
