#include "tests/Ravlin/http/download.h"
#include "tests/support/host.h"
#include "tests/support/httprecorder.h"
#include "tests/support/promptuser.h"

#include <vector>

using test::CDownload;
using test::Contains;

namespace {

constexpr int kPort = 8096;
const std::string kServer = "http://127.0.0.1:" + std::to_string(kPort);
const std::string kHello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
const std::string kResumable = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n";
const std::string kPause = "<pause>\r\n";
constexpr int kNoDownload = -1;

std::string Redirect(const std::string& aLocation, int aStatus = 302) {
    return "HTTP/1.1 " + std::to_string(aStatus) + " Moved\r\nLocation: " + aLocation +
           "\r\nContent-Length: 2\r\n\r\nno";
}

std::string Partial(const std::string& aHeaders, const std::string& aRange, const std::string& aBody) {
    return "HTTP/1.1 206 Partial\r\n" + aHeaders + "Content-Range: bytes " + aRange +
           "\r\nContent-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
}

// The answers to a name's requests, in turn, and what the client and the downloader must make of them. A
// download that fails may leave any part of the file. The fallback client sends its request again by itself
// after a redirect, so it hears one "connect 0" fewer for each.
struct Case {
    std::string name;
    std::vector<std::string> wires;
    // As for the server: "close", "reset", "keep" or "hold".
    std::string end;
    std::string events;
    std::string body;
    int status;
    // kNoDownload when the downloader's own watchdog would take minutes.
    int download;
    std::string saved;
};

const std::string kAnswerCut = "connect 0, disconnect 20001";
const std::string kFollowed = "connect 0, connect 0, receive";
const std::string kUnasked = "connect 0, receive, disconnect 10006";
const std::string kTarget = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ntarget";

const std::vector<Case> kCases = {
    // A download ends, whatever the server does to each resume.
    {"the same half each time",
     {kResumable + "ETag: \"a\"\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'a')},
     "close",
     kAnswerCut,
     "",
     200,
     RV_ERROR_FAILURE,
     ""},
    {"a resume that brings nothing",
     {kResumable + "ETag: \"a\"\r\nContent-Length: 10\r\n\r\n01234",
      Partial("ETag: \"a\"\r\n", "5-9/10", "")},
     "close",
     kAnswerCut,
     "",
     200,
     RV_ERROR_FAILURE,
     ""},
    {"a resume beyond its range",
     {kResumable + "ETag: \"a\"\r\nContent-Length: 10\r\n\r\n01234",
      Partial("ETag: \"a\"\r\n", "5-9/10", "5678956789")},
     "close",
     kAnswerCut,
     "",
     200,
     RV_ERROR_FAILURE,
     ""},

    // A resume never joins two files.
    {"a resume that finds another file",
     {kResumable + "ETag: \"a\"\r\nContent-Length: 10\r\n\r\nAAAAA",
      Partial("ETag: \"b\"\r\n", "5-9/10", "BBBBB"),
      kResumable + "ETag: \"b\"\r\nContent-Length: 10\r\n\r\nBBBBBBBBBB"},
     "close",
     kAnswerCut,
     "",
     200,
     RV_OK,
     "BBBBBBBBBB"},
    {"a resume without a validator",
     {kResumable + "Content-Length: 10\r\n\r\nAAAAA", Partial("", "5-9/10", "BBBBB")},
     "close",
     kAnswerCut,
     "",
     200,
     RV_ERROR_FAILURE,
     ""},

    // A server that keeps silent ends the request.
    {"silence after the request", {""}, "hold", "connect 0, disconnect 10014", "", -1, kNoDownload, ""},
    {"silence in a body",
     {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234"},
     "hold",
     "connect 0, disconnect 10014",
     "",
     200,
     kNoDownload,
     ""},

    // What nobody asked for is never acted on.
    {"a redirect in the packet of the answer",
     {kHello + Redirect(kServer + "/whole/keep/target")},
     "keep",
     kUnasked,
     "hello",
     200,
     RV_OK,
     "hello"},
    {"a redirect after the answer",
     {kHello + kPause + Redirect(kServer + "/whole/keep/target")},
     "keep",
     kUnasked,
     "hello",
     200,
     RV_OK,
     "hello"},
    {"a challenge after the answer",
     {kHello + kPause +
      "HTTP/1.1 401 Who\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n\r\n"},
     "keep",
     kUnasked,
     "hello",
     200,
     RV_OK,
     "hello"},

    // A "Location" is sent as a browser would send it, or not followed at all.
    {"a space in a Location",
     {Redirect("/whole/keep/spaced x HTTP/1.0")},
     "keep",
     kFollowed,
     "target",
     200,
     RV_OK,
     "target"},
    {"UTF-8 in a Location",
     {Redirect("/whole/keep/t\xc3\xa9t\xc3\xa9?q=\xc3\xa9")},
     "keep",
     kFollowed,
     "target",
     200,
     RV_OK,
     "target"},
    {"a tab in a Location",
     {Redirect("/whole/keep/a\tb")},
     "keep",
     kFollowed,
     "target",
     200,
     RV_OK,
     "target"},
    {"a space in the host",
     {Redirect("http://127.0.0.1 :" + std::to_string(kPort) + "/whole/keep/target")},
     "keep",
     "connect 0, receive",
     "no",
     302,
     RV_ERROR_FAILURE,
     ""},
    {"user information in the host",
     {Redirect("http://who@127.0.0.1:" + std::to_string(kPort) + "/whole/keep/target")},
     "keep",
     "connect 0, receive",
     "no",
     302,
     RV_ERROR_FAILURE,
     ""},

    // A declined challenge whose body was cut short is no answer.
    {"a declined challenge cut by a close",
     {"HTTP/1.1 401 Who\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 45\r\n\r\nshort"},
     "close",
     "connect 0, disconnect 20001",
     "",
     401,
     RV_ERROR_NETWORK_SOCKET_ERROR,
     ""},
    {"a declined challenge cut by a reset",
     {"HTTP/1.1 401 Who\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 45\r\n\r\nshort"},
     "reset",
     "connect 0, disconnect 20001",
     "",
     401,
     RV_ERROR_NETWORK_SOCKET_ERROR,
     ""},
};

std::string WithoutReconnects(std::string aEvents) {
    for (size_t at; (at = aEvents.find("connect 0, connect 0")) != std::string::npos;)
        aEvents.erase(at, std::string("connect 0, ").size());
    return aEvents;
}

std::string Join(const std::vector<std::string>& aParts) {
    std::string whole;
    for (const std::string& part : aParts)
        whole += part;
    return whole;
}

// A client that gives its response one second of silence. Its request may fail to go out when the server
// has answered and closed already, and that is no failure of the test.
struct CCall : test::CHttpCall {
    explicit CCall(const std::string& aUrl, DWORD aFlags) : CHttpCall(aUrl, aFlags) {
        onConnect = [this] { test::SendText(*client, requestBody); };
        CHECK(test::SetIntOption(*client, HTTP_OPT_RESPONSE_TIMEOUT, 1) == RV_OK);
    }
};

// Every prompt is cancelled.
struct HostileFixture : test::CPromptUser {
    HostileFixture() {
        for (const std::string name : {"spaced%20x%20HTTP/1.0", "t%C3%A9t%C3%A9", "a%09b", "target"})
            test::WriteFile("wires/" + name.substr(0, name.find('/')), kTarget);
        for (size_t i = 0; i < kCases.size(); ++i) {
            for (size_t turn = 0; turn < kCases[i].wires.size(); ++turn)
                test::WriteFile("wires/" + std::to_string(i) + "." + std::to_string(turn + 1),
                                kCases[i].wires[turn]);
        }
    }

    // The query keeps each caller's turns apart.
    static std::string Url(const std::string& aCut, size_t aCase, const std::string& aCaller) {
        return kServer + "/" + aCut + "/" + kCases[aCase].end + "/" + std::to_string(aCase) + "?" + aCaller;
    }

    template <typename Check>
    static void ForEachWire(Check aCheck) {
        for (const std::string cut : {"whole", "pieces"}) {
            for (size_t i = 0; i < kCases.size(); ++i)
                test::CheckRow(cut + ": " + kCases[i].name, [&] { aCheck(cut, i, kCases[i]); });
        }
    }

    test::CPeer server{"wireserver.py " + std::to_string(kPort), kPort};
};

} // namespace

TEST_CASE_FIXTURE(HostileFixture, "both clients end each request with what was asked for and nothing else") {
    ForEachWire([&](const std::string& aCut, size_t aCase, const Case& aOne) {
        for (const DWORD flags : {DWORD{0}, DWORD{HTTP_CLIENT_PROXY_FALLBACK}}) {
            CAPTURE(flags);
            CCall call(Url(aCut, aCase, flags ? "fallback" : "plain"), flags);
            call.Open();
            call.Expect(flags ? WithoutReconnects(aOne.events) : aOne.events);
            CHECK(Join(call.bodies) == aOne.body);
            CHECK(call.Status() == aOne.status);
        }
    });
    // Only the challenges that were asked for reached the user.
    CHECK(seen == "[127.0.0.1:8096|x][127.0.0.1:8096|x][127.0.0.1:8096|x][127.0.0.1:8096|x][127.0.0.1:8096|x]"
                  "[127.0.0.1:8096|x][127.0.0.1:8096|x][127.0.0.1:8096|x]");
    const std::string requests = server.Output();
    for (const std::string target : {"/whole/keep/spaced%20x%20HTTP/1.0 ",
                                     "/whole/keep/t%C3%A9t%C3%A9?q=%C3%A9 ", "/whole/keep/a%09b "}) {
        CAPTURE(target);
        CHECK(Contains(requests, "GET " + target + "HTTP/1.1"));
    }
    CHECK_FALSE(Contains(requests, "GET /whole/keep/target HTTP/1.1"));
    // A declined challenge whose body was cut short is not taken as whole.
    CHECK_FALSE(Contains(test::ReadLog(), "m_finished || m_bPartCallback"));
}

TEST_CASE_FIXTURE(HostileFixture, "each download ends, whole or failed, and never joins two files") {
    ForEachWire([&](const std::string& aCut, size_t aCase, const Case& aOne) {
        if (aOne.download == kNoDownload)
            return;
        CDownload download;
        download.Start(Url(aCut, aCase, "download"));
        CHECK(download.AwaitResult() == aOne.download);
        if (aOne.download == RV_OK)
            CHECK(download.Saved() == aOne.saved);
    });
    const std::string requests = server.Output();
    CHECK(Contains(requests, "GET /whole/close/3?download HTTP/1.1\nrange: bytes=5-\nif-range: \"a\"\n"));
    CHECK(Contains(requests, "GET /whole/close/4?download HTTP/1.1\nGET /whole/close/4?download HTTP/1.1\n"));
    CHECK_FALSE(Contains(requests, "GET /whole/close/4?download HTTP/1.1\nrange"));
}

// The server answers at once and closes, before the request can go out.
TEST_CASE("an answer that came before the request was written completes the download") {
    test::CRawListener listener(8097);
    for (int round = 0; round < 5; ++round) {
        CAPTURE(round);
        CDownload download;
        download.Start("http://127.0.0.1:8097/file");
        test::CRawConnection server = listener.Accept();
        server.Send(kHello);
        server.Close();
        CHECK(download.AwaitResult() == RV_OK);
        CHECK(download.Saved() == "hello");
    }
}

// The limit of 64 MiB is the default one. The checking heap of the x64 build keeps freed blocks committed.
TEST_CASE("a body that is gathered whole is held to its limit, in bounded memory") {
#ifdef _WIN64
    constexpr size_t kAllowedGrowth = 96 << 20;
#else
    constexpr size_t kAllowedGrowth = 80 << 20;
#endif
    std::string command =
        "chunkstream.py 8098 " + std::to_string(int64_t{1} << 30) + " " + std::to_string(200 << 20);
    SUBCASE("a chunked body of 200 MiB") {}
    SUBCASE("a declared length of 10^11") {
        command = "env PLAIN=1 chunkstream.py 8098 100000000000 " + std::to_string(1 << 20);
    }
    CAPTURE(command);
    test::CPeer server(command, 8098);
    test::CHttpCall call("http://127.0.0.1:8098/");
    const size_t before = test::PrivateBytes();
    size_t most = before;
    call.Open();
    CHECK(test::PumpUntil([&] {
        most = std::max(most, test::PrivateBytes());
        return Contains(call.events, "disconnect");
    }));
    CHECK(call.events == "connect 0, disconnect 10007");
    MESSAGE("private bytes grew by ", (most - before) >> 10, " KiB");
    CHECK(most - before < kAllowedGrowth);
}
