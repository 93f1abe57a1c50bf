/*
 * Sends requests to a small server on this machine that answers with what it received, and
 * compares the whole reply as one string. Get and Post start a request and pump messages until the
 * sink is called back; the sink turns result and data into text, and Report hands that over and
 * empties the list. In "0: 8001#2 POST /d body", 0 is the result, 8001 the server's port and #2
 * the request's place on its connection, so #1 means that a new connection was opened.
 */
#include "app/httprequest/httprequest.h"

#include "Ravlin/ravlin.h"
#include "tests/support/host.h"

#include <vector>

namespace {

struct CRequester : IHttpRequestSink {
    CRequester() { REQUIRE(CThreadManager::Instance()); }

    void OnRequestEnd(int aResult, IHttpRequest* aRequest, CDataPackage* aData) override {
        CHECK(aRequest == request.Get());
        reports.push_back(std::to_string(aResult) + ": " + aData->FlattenPackage());
        // This drops the fixture's reference while the request is still inside its own call to the
        // sink, so the request has to survive that.
        if (releaseOnEnd)
            request = nullptr;
    }

    std::string Get(const std::string& aUrl, int aRetries = 0) {
        REQUIRE(request->Get(aUrl, this, aRetries) == RV_OK);
        return Report();
    }

    std::string Post(const std::string& aUrl, std::string aBody, int aRetries = 0) {
        CDataPackage body(aBody);
        REQUIRE(request->Post(aUrl, body, this, aRetries) == RV_OK);
        // The request is still running here. Overwriting the text shows that what is sent, or sent
        // again after a drop, does not depend on the caller's string.
        aBody.assign(aBody.size(), '?');
        return Report();
    }

    std::string Report() {
        CHECK(reports.empty());
        REQUIRE(test::PumpUntil([this] { return !reports.empty(); }));
        CHECK(reports.size() == 1);
        return std::exchange(reports, {}).front();
    }

    test::CPeer server{"mirrorserver.py 8001", 8001};
    CSmartPointerT<IHttpRequest> request{CreateHttpRequest()};
    std::vector<std::string> reports;
    bool releaseOnEnd = false;
};

} // namespace

TEST_CASE_FIXTURE(CRequester, "requests to one server share a connection until it says to close") {
    CHECK(Get("http://127.0.0.1:8001/a?b=c") == "0: 8001#1 GET /a?b=c ");
    CHECK(Post("http://127.0.0.1:8001/d", "body") == "0: 8001#2 POST /d body");
    CHECK(Get("http://127.0.0.1:8001/missing") == "20013: 8001#3 GET /missing ");
    CHECK(Get("http://127.0.0.1:8001/close") == "0: 8001#4 GET /close ");
    // Without this wait, the next request could still go out on the connection that is being
    // closed.
    CHECK(server.AwaitOutput("closed"));
    CHECK(Post("http://127.0.0.1:8001/e", "") == "0: 8001#1 POST /e ");
}

TEST_CASE_FIXTURE(CRequester, "a kept connection is not used for another server, also after a redirect") {
    const test::CPeer other("mirrorserver.py 8002", 8002);
    CHECK(Get("http://127.0.0.1:8001/a") == "0: 8001#1 GET /a ");
    // The port is the same, but another host name counts as another server, so the count starts at
    // 1 again.
    CHECK(Get("http://localhost:8001/b") == "0: 8001#1 GET /b ");
    CHECK(Get("http://localhost:8002/c") == "0: 8002#1 GET /c ");
    CHECK(Get("http://127.0.0.1:8001/to/8002") == "0: 8002#1 GET /moved ");
    CHECK(Get("http://127.0.0.1:8001/d") == "0: 8001#1 GET /d ");
}

TEST_CASE_FIXTURE(CRequester, "a malformed URL and a second request are refused without harm") {
    CDataPackage body("body");
    CHECK(request->Get("no URL", this, 0) == RV_ERROR_FAILURE);
    CHECK(request->Post("no URL", body, this, 0) == RV_ERROR_FAILURE);
    REQUIRE(request->Get("http://127.0.0.1:8001/first", this, 0) == RV_OK);
    CHECK(request->Get("http://127.0.0.1:8001/second", nullptr, 0) == RV_ERROR_INVALID_STATE);
    CHECK(request->Post("http://127.0.0.1:8001/third", body, nullptr, 0) == RV_ERROR_INVALID_STATE);
    CHECK(Report() == "0: 8001#1 GET /first ");
}

TEST_CASE_FIXTURE(CRequester, "a dropped request is sent again, whole, while the retries last") {
    CHECK(Post("http://127.0.0.1:8001/drop/2", "body", 3) == "0: 8001#1 POST /drop/2 body");
    // The server counts its drops across requests: /drop/3 outlasts three retries, and the next
    // request for it gets through with none.
    CHECK(Get("http://localhost:8001/drop/3", 3) == "10001: ");
    CHECK(Get("http://localhost:8001/drop/3", 0) == "0: 8001#1 GET /drop/3 ");
}

TEST_CASE_FIXTURE(CRequester, "an unreachable server is tried once and then once for each retry") {
    const test::CFirewallRule counter("tcp dport 8003 counter");
    const DWORD start = GetTickCount();
    CHECK(Get("http://127.0.0.1:8003/", 2) == "10001: ");
    // Two retries make three tries, and so three counted packets; the waits between them must add
    // up to more than 1.9 seconds.
    CHECK(GetTickCount() - start > 1900);
    CHECK(test::Contains(test::RunOnHost("nft list ruleset"), "counter packets 3 "));
}

TEST_CASE_FIXTURE(CRequester, "a connection that can't even be started is reported as failed") {
    for (const int retries : {0, 1})
        CHECK(Get("https://127.0.0.1:8001/", retries) == "10001: ");
}

TEST_CASE_FIXTURE(CRequester, "the sink may release the request, which closes its connection") {
    releaseOnEnd = true;
    for (const char* url :
         {"http://127.0.0.1:8001/kept", "http://127.0.0.1:8001/close", "http://127.0.0.1:8001/drop/1"}) {
        INFO(url);
        request = CreateHttpRequest();
        Get(url);
        test::PumpFor(200ms);
        CHECK(reports.empty());
    }
    // The connection closes right after /kept, a request that does not ask for closing, so it was
    // the release that closed it.
    CHECK(server.AwaitOutput("/kept \nclosed"));
}

TEST_CASE_FIXTURE(CRequester, "the last release ends a running request without a word") {
    SUBCASE("while it connects") {
        request->Get("http://127.0.0.1:8001/a", this, 0);
    }
    SUBCASE("while it waits to retry") {
        request->Get("http://127.0.0.1:8001/drop/1", this, 2);
        REQUIRE(server.AwaitOutput("closed"));
        test::PumpFor(200ms);
    }
    SUBCASE("while it has part of a body") {
        request->Get("http://127.0.0.1:8001/endless", this, 0);
        REQUIRE(server.AwaitOutput("/endless"));
        test::PumpFor(200ms);
    }
    request = nullptr;
    // The release has to stop a pending retry as well; pumping on gives a late report its chance
    // to arrive.
    test::PumpFor(1500ms);
    CHECK(reports.empty());
}
