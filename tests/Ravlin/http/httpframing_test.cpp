/*
 * Holds one table of raw HTTP responses and runs it through both the client and the downloader, so
 * that the two can't come to read the same bytes differently. The fixture writes each response to
 * a file named by its index, and a server script sends it back for a URL that says how to cut it
 * up and how to end the connection. ForEachWire goes through the table once for each way of
 * cutting and hands a URL and its row to the test's check. The rows expect the same outcome either
 * way, so a parser that depends on where reads happen to break fails.
 */
#include "tests/Ravlin/http/download.h"
#include "tests/support/host.h"
#include "tests/support/httprecorder.h"

#include <vector>

using test::CDownload;
using test::CHttpCall;

namespace {

constexpr int kPort = 8095;
const std::string kServer = "http://127.0.0.1:" + std::to_string(kPort);
const std::string kOk = "HTTP/1.1 200 OK\r\n";
// Starts with a header line and ends the head itself, so it fits after any finished line of a
// head.
const std::string kHello = "Content-Length: 5\r\n\r\nhello";
// Starts by ending the header line that it is appended to, unlike kHello, and then ends the head.
const std::string kChunkedHello = "\r\n\r\n5\r\nhello\r\n0\r\n\r\n";

// One response, and what the client and the downloader must make of it. A download that fails may leave
// any part of the file.
struct Case {
    std::string wire;
    // "close" or "reset" after the response, or "keep" the connection open.
    std::string end;
    // What the client's sink hears, in order. "receive" stands for a whole body, so it is missing
    // wherever the body can't be completed.
    std::string events;
    std::string body;
    // The status that the client holds afterwards. It can be 200 even if the response is rejected,
    // because the status line was read before the fault; it is -1 where the status line itself is
    // bad.
    int status;
    // The downloader's result, which is a failure for a delivered body too if its status is not a
    // success, such as 401.
    int download;
};

// Following a redirect makes a new connection, hence the second connect.
const std::string kFollowed = "connect 0, connect 0, receive";
const std::string kTarget = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ntarget";

std::string Redirect(const std::string& aLocation) {
    return "HTTP/1.1 302 Found\r\nLocation: " + aLocation + "\r\nContent-Length: 0\r\n\r\n";
}

// Completes a head with a length and a body, so it must come last: "no" gives "Content-Length: 2",
// an empty line and the two bytes.
std::string Refusal(const std::string& aBody = "no") {
    return "Content-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
}

// Must stay below the strings it is built from, since such objects are initialised in the order of
// their definition. Where the last coding is not chunked, the body runs to the close, and
// "5\r\nhello\r\n" is delivered as it stands. Bytes after a complete chunked body, as in
// "GARBAGE", don't spoil it but end the connection. The row with a zero byte passes its length of
// 13, because the text would otherwise stop at that byte.
const std::vector<Case> kCases = {
    // A body without a length or chunks runs to a graceful close, and only to that.
    {kOk + "Content-Type: text/plain\r\n\r\nhello", "close", "connect 0, receive, disconnect 20001", "hello",
     200, RV_OK},
    {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nhello", "close",
     "connect 0, receive, disconnect 20001", "hello", 200, RV_OK},
    {kOk + "\r\n", "close", "connect 0, receive, disconnect 20001", "", 200, RV_OK},
    {kOk + "Content-Type: text/plain\r\n\r\nhello", "reset", "connect 0, disconnect 20001", "", 200,
     RV_ERROR_FAILURE},

    // The last transfer coding decides, and a length beside it counts for nothing.
    {kOk + "Transfer-Encoding: gzip, chunked" + kChunkedHello, "keep", "connect 0, receive", "hello", 200,
     RV_OK},
    {kOk + "Transfer-Encoding: identity, chunked" + kChunkedHello, "keep", "connect 0, receive", "hello", 200,
     RV_OK},
    {kOk + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked" + kChunkedHello, "keep",
     "connect 0, receive", "hello", 200, RV_OK},
    {kOk + "Transfer-Encoding: chunked, gzip\r\n\r\n5\r\nhello\r\n", "close",
     "connect 0, receive, disconnect 20001", "5\r\nhello\r\n", 200, RV_OK},
    {kOk + "Content-Length: 3\r\nTransfer-Encoding: chunked" + kChunkedHello + "GARBAGE", "keep",
     "connect 0, receive, disconnect 0", "hello", 200, RV_OK},

    // Interim responses are skipped.
    {"HTTP/1.1 100 Continue\r\n\r\n" + kOk + kHello, "keep", "connect 0, receive", "hello", 200, RV_OK},
    {"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n" + kOk + kHello,
     "keep", "connect 0, receive", "hello", 200, RV_OK},

    // A length given twice must be one length.
    {kOk + "Content-Length: 5\r\n" + kHello, "keep", "connect 0, receive", "hello", 200, RV_OK},
    {kOk + "Content-Length: 5, 5\r\n\r\nhello", "keep", "connect 0, receive", "hello", 200, RV_OK},
    {kOk + "Content-Length: 6\r\n" + kHello + "!", "keep", "connect 0, disconnect 10001", "", 200,
     RV_ERROR_FAILURE},
    {kOk + "Content-Length: 5, 6\r\n\r\nhello!", "keep", "connect 0, disconnect 10001", "", 200,
     RV_ERROR_FAILURE},

    // Head lines and status lines that two readers could read apart.
    {kOk + "X-Note 1\r\n" + kHello, "keep", "connect 0, disconnect 10001", "", 200, RV_ERROR_FAILURE},
    {kOk + "Content-Length : 5\r\n\r\nhello", "keep", "connect 0, disconnect 10001", "", 200,
     RV_ERROR_FAILURE},
    {kOk + std::string("X-Note: a\0b\r\n", 13) + kHello, "keep", "connect 0, disconnect 10001", "", 200,
     RV_ERROR_FAILURE},
    {kOk + "X-Note: a\rContent-Length: 2\r\n" + kHello, "keep", "connect 0, disconnect 10001", "", 200,
     RV_ERROR_FAILURE},
    {"HTTP/1.1 -200 OK\r\n" + kHello, "keep", "connect 0, disconnect 10001", "", -1, RV_ERROR_FAILURE},
    {"HTTP/1.1 2 OK\r\n" + kHello, "keep", "connect 0, disconnect 10001", "", -1, RV_ERROR_FAILURE},
    {"HTTP/1.1 " + std::string(100, '2') + " OK\r\n" + kHello, "keep", "connect 0, disconnect 10001", "", -1,
     RV_ERROR_FAILURE},
    {"HTTP/1.10 200 OK\r\n" + kHello, "keep", "connect 0, disconnect 10001", "", -1, RV_ERROR_FAILURE},
    {kOk + "X-Note: a\r\n  b\r\nContent-Length:\r\n\t5\r\n\r\nhello", "keep", "connect 0, receive", "hello",
     200, RV_OK},

    // A relative "Location" is resolved against the request; one that leads nowhere is delivered.
    {Redirect("/whole/keep/target"), "keep", kFollowed, "target", 200, RV_OK},
    {Redirect("target"), "keep", kFollowed, "target", 200, RV_OK},
    {Redirect("../keep/./target?x=1#top"), "keep", kFollowed, "target", 200, RV_OK},
    {Redirect("//127.0.0.1:" + std::to_string(kPort) + "/pieces/keep/target"), "keep", kFollowed, "target",
     200, RV_OK},
    {"HTTP/1.1 302 Found\r\n" + Refusal(), "keep", "connect 0, receive", "no", 302, RV_ERROR_FAILURE},
    {"HTTP/1.1 301 Moved\r\nLocation: \r\n" + Refusal(), "keep", "connect 0, receive", "no", 301,
     RV_ERROR_FAILURE},
    {"HTTP/1.1 307 Moved\r\nLocation: https://127.0.0.1/\r\n" + Refusal(), "keep", "connect 0, receive", "no",
     307, RV_ERROR_FAILURE},
    {"HTTP/1.1 302 Found\r\nLocation: file:///C:/boot.ini\r\n" + Refusal(), "keep", "connect 0, receive",
     "no", 302, RV_ERROR_FAILURE},

    // A challenge that can't be answered is a status like any other.
    {"HTTP/1.1 401 Unauthorized\r\n" + Refusal(), "keep", "connect 0, receive", "no", 401, RV_ERROR_FAILURE},
    {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Bearer realm=\"x\"\r\n" + Refusal(), "keep",
     "connect 0, receive", "no", 401, RV_ERROR_FAILURE},
    {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Kerberos\r\n" + Refusal(), "keep",
     "connect 0, receive", "no", 407, RV_ERROR_FAILURE},
};

// No delivery gives an empty string. A body handed out in parts would look whole here, but the
// count of receives in events would give it away.
std::string Join(const std::vector<std::string>& aParts) {
    std::string whole;
    for (const std::string& part : aParts)
        whole += part;
    return whole;
}

struct WireFixture {
    // The names written here are those that Url puts at the end of the path; "target" is where the
    // redirects in the table lead.
    WireFixture() {
        test::WriteFile("wires/target", kTarget);
        for (size_t i = 0; i < kCases.size(); ++i)
            test::WriteFile("wires/" + std::to_string(i), kCases[i].wire);
    }

    // The path tells the server everything: Url("pieces", 3) ends in /pieces/reset/3, which is row
    // 3 sent in pieces and then reset.
    static std::string Url(const std::string& aCut, size_t aCase) {
        return kServer + "/" + aCut + "/" + kCases[aCase].end + "/" + std::to_string(aCase);
    }

    // Gives each case, served in one write and in pieces, to aCheck with the URL that serves it.
    template <typename Check>
    static void ForEachWire(Check aCheck) {
        for (const std::string cut : {"whole", "pieces"}) {
            for (size_t i = 0; i < kCases.size(); ++i) {
                const Case& one = kCases[i];
                const std::string firstLine = one.wire.substr(0, one.wire.find("\r\n"));
                // The label holds the index, the cut, the status line and the ending, which is
                // enough to find a failing row.
                test::CheckRow("case " + std::to_string(i) + " " + cut + ", " + firstLine + ", " + one.end,
                               [&] {
                                   CAPTURE(one.wire);
                                   aCheck(Url(cut, i), one);
                               });
            }
        }
    }

    test::CPeer server{"wireserver.py " + std::to_string(kPort), kPort};
};

} // namespace

TEST_CASE_FIXTURE(WireFixture, "the client reads each response one way, in one write or in pieces") {
    ForEachWire([](const std::string& aUrl, const Case& aCase) {
        CHttpCall call(aUrl);
        call.Open();
        call.Expect(aCase.events);
        CHECK(Join(call.bodies) == aCase.body);
        CHECK(call.Status() == aCase.status);
    });
    // Checks the paths that were really asked for. From /whole/keep/ the relative "target" stays
    // in that folder, and "../keep/./target?x=1#top" becomes /whole/keep/target?x=1, without dots
    // or fragment. The "//" form names the server again and leads to /pieces/.
    for (const std::string path :
         {"/whole/keep/target", "/whole/keep/target?x=1", "/pieces/keep/target", "/pieces/keep/target?x=1"}) {
        CAPTURE(path);
        CHECK(test::Contains(server.Output(), "GET " + path + " HTTP/1.1"));
    }
}

TEST_CASE_FIXTURE(WireFixture, "a download succeeds only with the whole body") {
    ForEachWire([](const std::string& aUrl, const Case& aCase) {
        CDownload download;
        download.Start(aUrl);
        CHECK(download.AwaitResult() == aCase.download);
        // After a failure the file may hold any part of the body, so it is compared just after a
        // success.
        if (aCase.download == RV_OK)
            CHECK(download.Saved() == aCase.body);
    });
}
