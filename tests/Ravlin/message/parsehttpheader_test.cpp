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
    if (aSetUp)
        aSetUp(parser, head);

    std::string rest;
    for (const std::string_view piece : aPieces) {
        CDataPackage data(piece);
        if (!parser.IsFinished() && parser.Parse(data) == RV_ERROR_FAILURE)
            return "refused";
        rest += data.FlattenPackage();
    }
    if (parser.FinishAtClose())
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
    const Case cases[] = {
        {kOk + "Content-Length: 5\r\n\r\nhelloXYZ", "hello|XYZ"},
        {kOk + "Content-Length:\t5\r\nConnection: close\r\n\r\nhell", "waiting"},
        {kOk + "Content-Length: 5000000000\r\n\r\nhello", "waiting"},
        {kOk + "Content-Length: 0\r\n\r\nXYZ", "|XYZ"},
        {"HTTP/1.1 204 No Content\r\n\r\nXYZ", "|XYZ"},
        {"HTTP/1.0 205 Reset\r\n\r\nXYZ", "|XYZ"},
        {"HTTP/1.1 304 Same\r\nContent-Length: 3\r\n" + kChunked + "XYZ", "|XYZ"},
        {"HTTP/1.0 200 OK\r\n\r\nhello", "hello|closed"},
        {"HTTP/1.0 200 OK\r\n\r\n", "|closed"},
        {kOk + "Connection: TE, Close\r\n\r\nhello", "hello|closed"},
        {kOk + "Content-Length: 2\r\nTransfer-Encoding: Chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\nX-T: "
               "1\r\n\r\nXYZ",
         "hello|XYZ"},
        {kOk + kChunked + " 2 \r\n\r\n\r\n0xA\n0123456789\r\n000\n\n", "\r\n0123456789|"},
        {kOk + "Connection: close\r\n" + kChunked + "5\r\nhello\r\n0\r\n", "waiting"},
    };
    for (const Case& one : cases) {
        CAPTURE(one.wire);
        CHECK(Parse<CHttpResponseHeaderMgr>(one.wire) == one.outcome);
    }
}

TEST_CASE("what was asked can rule out a body") {
    const auto answering = [](HttpAtom aMethod) {
        return
            [=](CHttpResponseParser& aParser, CHttpResponseHeaderMgr&) { aParser.SetRequestMethod(aMethod); };
    };
    const auto noBody = [](CHttpResponseParser& aParser, CHttpResponseHeaderMgr&) {
        aParser.SetNoBody(true);
    };
    const std::string rest = "Content-Length: 3\r\n\r\nXYZ";
    CHECK(Parse<CHttpResponseHeaderMgr>(kOk + rest, noBody) == "|XYZ");
    CHECK(Parse<CHttpResponseHeaderMgr>(kOk + kChunked + "XYZ", noBody) == "|XYZ");
    CHECK(Parse<CHttpResponseHeaderMgr>(kOk + rest, answering(CHttpAtomList::kHead)) == "|XYZ");
    CHECK(Parse<CHttpResponseHeaderMgr>("HTTP/1.0 200 Connected\r\n\r\nXYZ",
                                        answering(CHttpAtomList::kConnect)) == "|XYZ");
    CHECK(Parse<CHttpResponseHeaderMgr>("HTTP/1.0 403 No\r\n" + rest, answering(CHttpAtomList::kConnect)) ==
          "XYZ|");
}

TEST_CASE("a kept connection's response without a length is empty only when its head comes alone") {
    for (const std::string& head :
         {kOk + "\r\n", std::string("HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n")}) {
        CHECK(Feed<CHttpResponseHeaderMgr>({head}, {}) == "|");
        CHECK(Feed<CHttpResponseHeaderMgr>({head + "he", "llo"}, {}) == "hello|closed");
    }
}

TEST_CASE("a malformed response is refused") {
    for (const std::string rest :
         {"Age: 1\n\r\n", "\n", "Content-Length: -1\r\n\r\n", "Content-Length: 5x\r\n\r\n",
          "Content-Length:\r\n\r\n", "Content-Length: 18446744073709551621\r\n\r\n"}) {
        CAPTURE(rest);
        CHECK(Parse<CHttpResponseHeaderMgr>(kOk + rest) == "refused");
    }
    for (const std::string body :
         {"zz\r\n", "\r\n", "-1\r\n", "5z\r\n", "100000005\r\n", "1\r\nab", "1\r\na\rb", "1\r\na\n"}) {
        CAPTURE(body);
        CHECK(Parse<CHttpResponseHeaderMgr>(kOk + kChunked + body) == "refused");
    }
}

TEST_CASE("heads, size lines and trailers have their limits") {
    // The text that fills aLength bytes between a beginning and an end, in one line or in many.
    const auto fill = [](std::string aText, size_t aLength, const std::string& aEnd,
                         const std::string& aUnit) {
        while (aText.size() + aUnit.size() + aEnd.size() <= aLength)
            aText += aUnit;
        return aText + std::string(aLength - aText.size() - aEnd.size(), 'x') + aEnd;
    };
    for (const size_t excess : {0, 1}) {
        CAPTURE(excess);
        const std::string outcome = excess ? "refused" : "|";
        for (const std::string& unit : {std::string("x"), "\r\nAge: " + std::string(900, '1')}) {
            const std::string head = fill(kOk + "Age: ", 256 * 1024 + excess, "\r\n\r\n", unit);
            CHECK(Parse<CHttpResponseHeaderMgr>(head) == outcome);
            const std::string trailers = fill("Age: ", 256 * 1024 + excess, "\r\n\r\n", unit);
            CHECK(Parse<CHttpResponseHeaderMgr>(kOk + kChunked + "0\r\n" + trailers) == outcome);
        }
        const std::string sizeLine = fill("0;", 16 * 1024 + excess, "\r\n", "x");
        CHECK(Parse<CHttpResponseHeaderMgr>(kOk + kChunked + sizeLine + "\r\n") == outcome);
    }
}

TEST_CASE("a request has a body only when it says so, and a POST only up to the maximum") {
    const std::string post = "POST / HTTP/1.1\r\n";
    const Case cases[] = {
        {"GET / HTTP/1.0\r\nConnection: close\r\n\r\nXYZ", "|XYZ"},
        {post + "Content-Length: 5\r\n\r\nhello", "hello|"},
        {post + "Content-Length: 6\r\n\r\n", "refused"},
        {post + kChunked + "2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n", "hello|"},
        {post + kChunked + "2\r\nhe\r\n4\r\n", "refused"},
        {"PUT / HTTP/1.1\r\nContent-Length: 6\r\n\r\nhello!", "hello!|"},
    };
    const auto limit = [](CHttpRequestParser&, CHttpRequestHeaderMgr& aHead) {
        aHead.SetMaxContentLength(5);
    };
    for (const Case& one : cases) {
        CAPTURE(one.wire);
        CHECK(Parse<CHttpRequestHeaderMgr>(one.wire, limit) == one.outcome);
    }
}

TEST_CASE("parts are whole chunks, and the next message starts clean") {
    CHttpResponseHeaderMgr head;
    CHttpResponseParser parser(head);
    parser.SetPartCallback(true);
    const auto take = [&](const std::string& aFirstBlock, const std::string& aSecondBlock) {
        CDataPackage data(aFirstBlock), second(aSecondBlock);
        data.Append(&second);
        std::string part;
        REQUIRE(parser.Parse(data) == RV_OK);
        REQUIRE(parser.GetContent(part) == RV_OK);
        return part;
    };
    CHECK(take("HTTP/1.1 2", "00 OK\r\n" + kChunked + "2\r\nhe\r\n3\r\nl") == "he");
    CHECK(take("lo\r", "\n0\r\nAge: 1\r\n") == "llo");
    CHECK_FALSE(parser.IsFinished());
    CHECK(take("", "\r\n") == "");
    CHECK(parser.IsFinished());

    CHECK(take("HTTP/1.1 404 No\r\nContent-Length: 4\r\n\r\na", "b") == "ab");
    CHECK(head.GetStatusCode() == 404);
    CHECK(take("c", "de") == "cd");
    CHECK(parser.IsFinished());
}
