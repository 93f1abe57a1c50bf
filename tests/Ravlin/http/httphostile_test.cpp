#include "tests/Ravlin/http/download.h"
#include "tests/support/host.h"
#include "tests/support/httprecorder.h"
#include "tests/support/promptuser.h"
#include "tests/support/thread.h"

#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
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

// The client follows so many redirects of one request.
constexpr int kRedirectsFollowed = 20;

std::string Repeat(const std::string& aText, int aTimes) {
    std::string repeated;
    for (int i = 0; i < aTimes; ++i)
        repeated += aText;
    return repeated;
}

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
    std::string method = "GET";
};

const std::string kAnswerCut = "connect 0, disconnect 20001";
const std::string kFollowed = "connect 0, connect 0, receive";
const std::string kUnasked = "connect 0, receive, disconnect 10006";
const std::string kTarget = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ntarget";
const std::string kHeadTarget = "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n";
const std::string kFirstPart =
    kResumable + "ETag: \"a\"\r\nContent-Length: 5000\r\n\r\n" + std::string(2000, 'A');
const std::string kWholeFile =
    kResumable + "ETag: \"a\"\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'A');
const std::string kOtherFile = std::string(1000, 'A') + std::string(2000, 'B');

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

    // A part holds its range, and what follows it is no part of the file.
    {"a part longer than its range",
     {kFirstPart, Partial("ETag: \"a\"\r\n", "2000-2999/5000", kOtherFile), kWholeFile},
     "close",
     kAnswerCut,
     "",
     200,
     RV_OK,
     std::string(5000, 'A')},
    {"a chunked part longer than its range",
     {kFirstPart,
      "HTTP/1.1 206 Partial\r\nETag: \"a\"\r\nContent-Range: bytes 2000-2999/5000\r\n"
      "Transfer-Encoding: chunked\r\n\r\nbb8\r\n" +
          kOtherFile + "\r\n0\r\n\r\n",
      kWholeFile},
     "close",
     kAnswerCut,
     "",
     200,
     RV_OK,
     std::string(5000, 'A')},

    // A HEAD stays a HEAD, and a redirect to itself ends.
    {"a 303 answering a HEAD",
     {Redirect("/whole/keep/headtarget", 303)},
     "keep",
     kFollowed,
     "",
     200,
     kNoDownload,
     "",
     "HEAD"},
    {"a redirect to itself, for ever",
     {Redirect("#again")},
     "keep",
     "connect 0" + Repeat(", connect 0", kRedirectsFollowed) + ", disconnect 10001",
     "",
     302,
     RV_ERROR_FAILURE,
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
        test::WriteFile("wires/headtarget", kHeadTarget);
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
            REQUIRE(call.client->SetRequestMethod(aOne.method) == RV_OK);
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
    CHECK(Contains(requests, "HEAD /whole/keep/headtarget HTTP/1.1"));
    CHECK_FALSE(Contains(requests, "GET /whole/keep/headtarget HTTP/1.1"));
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

namespace {

// A server that would keep a request going for ever, and how the request ends all the same: its events for
// both clients, and the download's result without and with retrying, or kNoDownload. Each caller sends at
// most so many requests, and takes at most so much of the processor where a bound is given.
struct Endless {
    std::string name;
    std::vector<std::string> wires;
    std::string end;
    std::string events;
    int download;
    int retried;
    // The first prompt of each caller is answered.
    bool answers = false;
    size_t mostRequests = 50;
    double mostSeconds = 0;
};

std::string Folded(const std::string& aStatus, const std::string& aFirst, const std::string& aFold,
                   int aFolds) {
    return "HTTP/1.1 " + aStatus + "\r\nContent-Length: 5\r\nX-Folded: " + aFirst + "\r\n" +
           Repeat(aFold + "\r\n", aFolds) + "\r\n";
}

std::string Resumable(const std::string& aValidator) {
    return kResumable + aValidator + "\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'a');
}

const std::string kFolds = Folded("200 OK", "a", " ab", 50000) + "hello";
const std::string kEmptyFolds = Folded("200 OK", std::string(130000, 'a'), " ", 40000) + "hello";
const std::string kEarlyHints =
    "HTTP/1.1 103 Early Hints\r\nLink: </a>; rel=preload\r\nX-Pad: " + std::string(250 * 1024, 'p') +
    "\r\n\r\n" + kPause;
constexpr double kFoldSeconds = 0.3;

const std::vector<Endless> kEndless = {
    {"a Digest challenge and a redirect to itself, for ever",
     {"HTTP/1.1 401 Who\r\nWWW-Authenticate: Digest realm=\"loop\", nonce=\"n\", qop=\"auth\"\r\n"
      "Content-Length: 0\r\n\r\n",
      Redirect("#again")},
     "keep",
     "connect 0" + Repeat(", connect 0", 10) + ", disconnect 10001",
     RV_ERROR_FAILURE,
     kNoDownload,
     true},
    {"a Digest challenge that closes, and a redirect to itself, for ever",
     {"HTTP/1.1 401 Who\r\nWWW-Authenticate: Digest realm=\"loop\", nonce=\"n\", qop=\"auth\"\r\n"
      "Connection: close\r\nContent-Length: 0\r\n\r\n",
      Redirect("#again")},
     "keep",
     "connect 0" + Repeat(", connect 0", 20) + ", disconnect 10001",
     RV_ERROR_FAILURE,
     kNoDownload,
     true},
    {"a validator that alternates, as behind two servers",
     {Resumable("ETag: \"a\""), Resumable("ETag: \"b\"")},
     "close",
     kAnswerCut,
     RV_ERROR_FAILURE,
     RV_ERROR_FAILURE},
    {"a new validator at every answer",
     {Resumable("ETag: \"a\""), Resumable("ETag: \"b\""), Resumable("ETag: \"c\""), Resumable("ETag: \"d\""),
      Resumable("ETag: \"e\""), Resumable("ETag: \"f\"")},
     "close",
     kAnswerCut,
     RV_ERROR_FAILURE,
     RV_ERROR_FAILURE},
    {"a date that alternates",
     {Resumable("Last-Modified: Mon, 04 Jan 2027 10:00:00 GMT"),
      Resumable("Last-Modified: Mon, 04 Jan 2027 11:00:00 GMT")},
     "close",
     kAnswerCut,
     RV_ERROR_FAILURE,
     RV_ERROR_FAILURE},
    {"a head of 50,000 folds", {kFolds}, "keep", "connect 0, receive", RV_OK, RV_OK, false, 1, kFoldSeconds},
    {"a long line and 40,000 empty folds",
     {kEmptyFolds},
     "keep",
     "connect 0, receive",
     RV_OK,
     RV_OK,
     false,
     1,
     kFoldSeconds},
    {"a stream of folded interim heads",
     {Repeat(Folded("100 Continue", "a", " ab", 50000), 8) + kFolds},
     "hold",
     "connect 0, disconnect 10001",
     RV_ERROR_FAILURE,
     kNoDownload,
     false,
     1,
     kFoldSeconds},
    {"a flood of early hints",
     {Repeat(kEarlyHints, 40) + kHello},
     "hold",
     "connect 0, disconnect 10001",
     RV_ERROR_FAILURE,
     kNoDownload},
    {"an interim answer every 300 ms",
     {Repeat("HTTP/1.1 100 Continue\r\n\r\n" + kPause, 40) + kHello},
     "hold",
     "connect 0, disconnect 10001",
     RV_ERROR_FAILURE,
     kNoDownload},
};

// Of the process's threads that still run: Wine leaves the process's own figure at about 0.
double ProcessorSeconds() {
    const auto seconds = [](const FILETIME& aTime) {
        return (static_cast<uint64_t>(aTime.dwHighDateTime) << 32 | aTime.dwLowDateTime) / 1e7;
    };
    double total = 0;
    const CKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
         more = Thread32Next(snapshot.Get(), &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId())
            continue;
        const CKernelHandle thread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID));
        FILETIME created, ended, kernel, user;
        if (thread.Get() && GetThreadTimes(thread.Get(), &created, &ended, &kernel, &user))
            total += seconds(kernel) + seconds(user);
    }
    return total;
}

struct EndlessFixture : HostileFixture {
    EndlessFixture() {
        for (size_t i = 0; i < kEndless.size(); ++i) {
            for (size_t turn = 0; turn < kEndless[i].wires.size(); ++turn)
                test::WriteFile("wires/endless" + std::to_string(i) + "." + std::to_string(turn + 1),
                                kEndless[i].wires[turn]);
        }
    }

    static std::string Target(size_t aRow, const std::string& aCaller) {
        return "/whole/" + kEndless[aRow].end + "/endless" + std::to_string(aRow) + "?" + aCaller;
    }

    size_t Requests(size_t aRow, const std::string& aCaller) {
        const std::string requests = server.Output();
        const std::string line = " " + Target(aRow, aCaller) + " HTTP/1.1\n";
        size_t count = 0;
        for (size_t at = 0; (at = requests.find(line, at)) != std::string::npos; at += line.size())
            ++count;
        return count;
    }

    // Checks the bounds of one caller's run.
    void CheckRun(size_t aRow, const std::string& aCaller, double aProcessorBefore) {
        const Endless& row = kEndless[aRow];
        const double seconds = ProcessorSeconds() - aProcessorBefore;
        CAPTURE(aCaller);
        CHECK(Requests(aRow, aCaller) <= row.mostRequests);
        if (row.mostSeconds > 0) {
            MESSAGE(row.name, ", ", aCaller, ": ", seconds, " s of processor");
#ifdef _WIN64
            CHECK(seconds < row.mostSeconds);
#endif
        }
        if (row.answers)
            actions.clear();
    }
};

} // namespace

TEST_CASE_FIXTURE(EndlessFixture, "whatever a server keeps doing, each request and download ends") {
    for (size_t i = 0; i < kEndless.size(); ++i) {
        const Endless& row = kEndless[i];
        test::CheckRow(row.name, [&] {
            for (const DWORD flags : {DWORD{0}, DWORD{HTTP_CLIENT_PROXY_FALLBACK}}) {
                const std::string caller = flags ? "fallback" : "plain";
                if (row.answers)
                    actions.push_back(Types("alice", "secret"));
                const double before = ProcessorSeconds();
                test::CHttpCall call(kServer + Target(i, caller), flags);
                CHECK(test::SetIntOption(*call.client, HTTP_OPT_RESPONSE_TIMEOUT, 10) == RV_OK);
                call.onConnect = [&] { test::SendText(*call.client, ""); };
                call.Open();
                call.Expect(flags ? WithoutReconnects(row.events) : row.events);
                CheckRun(i, caller, before);
            }
            for (const bool retry : {false, true}) {
                const int expected = retry ? row.retried : row.download;
                if (expected == kNoDownload)
                    continue;
                const std::string caller = retry ? "retried" : "download";
                if (row.answers)
                    actions.push_back(Types("alice", "secret"));
                const double before = ProcessorSeconds();
                CDownload download;
                download.Start(kServer + Target(i, caller), retry);
                CHECK(download.AwaitResult() == expected);
                if (expected == RV_OK)
                    CHECK(download.Saved() == "hello");
                CheckRun(i, caller, before);
            }
        });
    }
    // Each caller closed on a flood that paused between heads, long before it was through.
    const auto cuts = [&] {
        std::vector<int64_t> sizes;
        const std::string requests = server.Output();
        for (size_t at = 0; (at = requests.find("cut after ", at)) != std::string::npos; ++at)
            sizes.push_back(std::stoll(requests.substr(at + 10)));
        return sizes;
    };
    const size_t floods = std::count_if(kEndless.begin(), kEndless.end(),
                                        [](const Endless& aRow) { return Contains(aRow.wires[0], kPause); });
    CHECK(test::PumpUntil([&] { return cuts().size() >= 3 * floods; }));
    for (const int64_t size : cuts())
        CHECK(size < 8 << 20);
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
    std::string command = "env CHUNKS=1 chunkstream.py 8098 0 " + std::to_string(200 << 20);
    SUBCASE("a chunked body of 200 MiB") {}
    SUBCASE("a chunk that announces 1 GiB") {
        command = "chunkstream.py 8098 " + std::to_string(int64_t{1} << 30) + " " + std::to_string(200 << 20);
    }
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

// The body goes to the sink in the pieces that gathered it, never copied whole beside them.
TEST_CASE("a body of the whole gather limit is delivered in about its own room") {
    constexpr int kBody = 64 << 20;
    // What the process may grow by while it gathers and delivers the body: its own room and a little more.
    // The checking heap of the x64 build keeps freed blocks committed.
#ifdef _WIN64
    constexpr size_t kAllowedGrowth = 100'000'000;
#else
    constexpr size_t kAllowedGrowth = 80 << 20;
#endif
    const std::string length = std::to_string(kBody);
    test::CPeer server("env PLAIN=1 chunkstream.py 8099 " + length + " " + length, 8099);

    struct Sink : IHttpClientSink {
        void OnConnect(int aResult, ITransport* aClient) override {
            if (aResult == RV_OK)
                test::SendText(*aClient, "");
        }
        void OnReceive(CDataPackage& aData, ITransport*) override { received = aData.GetPackageLength(); }
        void OnSend(ITransport*) override {}
        void OnDisconnect(int aReason, ITransport*) override { reason = aReason; }

        int64_t received = -1;
        int reason = RV_OK;
    } sink;
    test::StartRavlin();
    CSmartPointerT<CHttpUrl> url;
    REQUIRE(CHttpManager::Instance()->Url(url.Receive(), "http://127.0.0.1:8099/") == RV_OK);
    CSmartPointerT<IHttpClient> client;
    REQUIRE(CHttpManager::Instance()->Client(client.Receive(), url.Get(), 0) == RV_OK);

    // The peak comes and goes inside one call on this thread, so another thread watches for it. What the
    // watcher itself takes is there before the count starts.
    std::atomic<size_t> most{0};
    std::atomic<bool> done{false};
    {
        const test::CThread watcher([&] {
            while (!done) {
                most = std::max(most.load(), test::PrivateBytes());
                Sleep(1);
            }
        });
        REQUIRE(test::PumpUntil([&] { return most > 0; }));
        const size_t before = most;
        REQUIRE(client->AsyncOpen(&sink) == RV_OK);
        CHECK(test::PumpUntil([&] { return sink.received >= 0 || sink.reason != RV_OK; }));
        done = true;
        MESSAGE("committed private memory: ", before >> 20, " MiB before, ", most >> 20, " MiB at the most");
        CHECK(most - before < kAllowedGrowth);
    }
    CHECK(sink.received == kBody);
    client->Disconnect(RV_OK);
}
