/*
 * Checks how CHttpFile hands a local file to its sink. The fixture is itself that sink: Open
 * writes settings.pac, names it by a file URL and starts the delivery, which HTTP_OPT_FILE_SYNC
 * puts either inside AsyncOpen or later in the message loop. The tests then compare the recorded
 * event text and bodies. Initialize or Init has to succeed before AsyncOpen.
 */
#include "Ravlin/proxy/httpfile.h"

#include "tests/support/httprecorder.h"

namespace {

constexpr size_t kLimit = 1024 * 1024;

struct FileFixture : test::CHttpRecorder {
    void Open(const std::string& aContent, bool aAtOnce) {
        test::WriteFile("settings.pac", aContent);
        CHttpUrl url;
        REQUIRE(url.Initialize("file:///" + test::FullPath("settings.pac")));
        REQUIRE(file->Initialize(&url) == 1);
        REQUIRE(test::SetIntOption(*file, HTTP_OPT_FILE_SYNC, aAtOnce) == RV_OK);
        REQUIRE(file->AsyncOpen(this) == RV_OK);
    }

    CSmartPointerT<CHttpFile> file{new CHttpFile};
};

} // namespace

TEST_CASE("a file is delivered whole, at once or from a timer") {
    for (const size_t size : {size_t{0}, size_t{10000}, kLimit}) {
        for (const bool atOnce : {true, false}) {
            CAPTURE(size);
            const std::string content = test::RandomBytes(size);
            FileFixture fixture;
            fixture.Open(content, atOnce);
            // Events already recorded when Open returns came from inside AsyncOpen. With aAtOnce
            // false the list must still be empty here.
            CHECK(fixture.events.empty() != atOnce);
            fixture.Expect("connect 0, receive, disconnect 0");
            CHECK((fixture.bodies.front() == content));
        }
    }
}

TEST_CASE_FIXTURE(FileFixture, "a file that is missing, remote or too large is not delivered") {
    CHttpUrl remote;
    REQUIRE(remote.Initialize("http://h/settings.pac"));
    CHECK(file->Initialize(&remote) == 0);
    CHECK(file->Init("missing.pac") == 0);
    CHECK(file->AsyncOpen(this) == RV_ERROR_NOT_INITIALIZED);

    Open(std::string(kLimit + 1, 'x'), true);
    // One byte above kLimit, a size that is still delivered. AsyncOpen itself returns RV_OK, and
    // the failure arrives as the connect event.
    CHECK(events == "connect 10009");
}

TEST_CASE_FIXTURE(FileFixture, "a sink that lets go of the file hears no more") {
    std::string expected = "connect 0";
    SUBCASE("by disconnecting") {
        onConnect = [&] { file->Disconnect(RV_OK); };
    }
    SUBCASE("by releasing it, and then running a message loop") {
        onReceive = [&] {
            // Drops the fixture's reference while the file is still in the callback. Pumping then
            // gives a late message its chance to reach the sink.
            file.Reset();
            test::PumpFor(100ms);
        };
        expected += ", receive";
    }
    Open("text", true);
    CHECK(events == expected);
}

TEST_CASE_FIXTURE(FileFixture, "a file opened again from inside the callback is delivered once") {
    for (const bool atOnce : {true, false}) {
        CAPTURE(atOnce);
        events.clear();
        bodies.clear();
        test::WriteFile("next.pac", "next");
        onConnect = [&] {
            // Cleared first, because the second open reports a connect of its own and would run
            // this again.
            onConnect = nullptr;
            file->Disconnect(RV_OK);
            REQUIRE(file->Init(test::FullPath("next.pac")) == 1);
            REQUIRE(file->AsyncOpen(this) == RV_OK);
        };
        Open("first", atOnce);
        Expect("connect 0, connect 0, receive, disconnect 0");
        // Leaves time for a leftover timer of the first open to show up as an extra event.
        test::PumpFor(100ms);
        CHECK(events == "connect 0, connect 0, receive, disconnect 0");
        CHECK((bodies == std::vector<std::string>{"next"}));
        file->Disconnect(RV_OK);
    }
}
