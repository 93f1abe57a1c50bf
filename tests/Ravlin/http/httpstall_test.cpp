/*
 * Lets three downloads stall at different points and checks how each one ends: without any answer,
 * in a body of unknown length, and in a body that can be resumed. The test plays the server for
 * all three on one listener and holds each connection open, so that it is the client that has to
 * give up.
 */
#include "tests/Ravlin/http/download.h"

// The three downloads stall side by side, because the watchdog takes a minute and more.
TEST_CASE("a stalled download resumes or fails, but never counts as whole") {
    test::CRawListener listener(8081);
    const auto start = [&](test::CDownload& aDownload, const std::string& aResponse) {
        aDownload.Start("http://127.0.0.1:8081/");
        test::CRawConnection server = test::AcceptRequest(listener);
        server.Send(aResponse);
        return server;
    };
    test::CDownload silent("silent"), endless("endless"), resumable("resumable");
    const auto silentServer = start(silent, "");
    const auto endlessServer = start(endless, "HTTP/1.0 200 OK\r\n\r\nab");
    auto stalled = start(
        resumable, "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nETag: \"v\"\r\nContent-Length: 4\r\n\r\nab");

    const DWORD begin = GetTickCount();
    stalled.ReadToClose(90s + test::kPatience);
    // The unsigned difference stays right even if the tick count wraps in between.
    CHECK(GetTickCount() - begin > 55000);
    // "ab" was saved, so the new request starts at offset 2 and the answer brings bytes 2 to 3 of
    // 4. The equal ETag says that both halves belong to the same content.
    test::AcceptRequest(listener, "2-")
        .Send(
            "HTTP/1.1 206 Rest\r\nETag: \"v\"\r\nContent-Range: bytes 2-3/4\r\nContent-Length: 2\r\n\r\ncd");
    CHECK(resumable.AwaitResult() == RV_OK);
    CHECK(resumable.Saved() == "abcd");

    CHECK(silent.AwaitResult() == RV_ERROR_TIMEOUT);
    // Two bytes did arrive here, but with neither a length nor ranges nothing shows that they are
    // the whole.
    CHECK(endless.AwaitResult() == RV_ERROR_FAILURE);
    CHECK_FALSE(test::FileExists(endless.file));
}
