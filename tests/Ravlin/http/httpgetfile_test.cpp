/*
 * Tests the downloader that saves a URL to a file, resumes broken transfers and queues requests.
 * CDownload starts the download, is its sink and collects progress and results, so the fixtures
 * derive from it and pass themselves as the sink. nginx, partly behind a relay that breaks
 * connections, serves the large files, while a raw listener plays exact answers to exact range
 * requests. The rule behind the tests is that success means the whole and right file, whatever
 * happened on the way, and that a stopped or released download calls nobody back.
 */
#include "tests/Ravlin/http/download.h"
#include "tests/support/host.h"

#include <algorithm>

using test::CDownload;
using test::FileExists;

namespace {

const std::string kNginx = "http://127.0.0.1";
const std::string kScripted = "http://127.0.0.1:8081/file";
// No server listens here, so connecting fails.
const std::string kNobody = "http://127.0.0.1:8089/file";

// A filter that might change a body takes its length away: nginx then chunks it, or ends it by closing.
constexpr char kDirectives[] = R"('
    location /chunked/ { alias ../www/; ssi on; ssi_types *; }
    location /closing/ { alias ../www/; ssi on; ssi_types *; chunked_transfer_encoding off; }
    location /moved { return 302 http://127.0.0.1/data; }
')";

struct NginxFixture : CDownload {
    NginxFixture() { test::WriteFile("www/data", data); }

    // Random bytes, so that a piece that is lost, repeated or out of place changes the result.
    const std::string data = test::RandomBytes(1500000);
    test::CPeer nginx{"nginx.sh 80 www " + std::string(kDirectives), 80};
};

struct ScriptedFixture : CDownload {
    // Answers the next request and closes.
    void Serve(const std::string& aRange, const std::string& aResponse) {
        // aRange is what the request must ask for, such as "2-" when the file already holds two
        // bytes. The connection lasts just for this statement, so a response cut short here is a
        // broken transfer.
        test::AcceptRequest(listener, aRange).Send(aResponse);
    }

    test::CRawListener listener{8081};
};

std::string Whole(const std::string& aBody) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
}

// A resume is asked for on the condition that the file is the one whose beginning the store holds.
const std::string kValidator = "ETag: \"v\"\r\n";

// aRange is the first and last byte and the full size, as in "2-5/6". The length is that of aBody,
// so a test can make the two disagree.
std::string Partial(const std::string& aRange, const std::string& aBody) {
    return "HTTP/1.1 206 Partial\r\n" + kValidator + "Content-Range: bytes " + aRange +
           "\r\nContent-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
}

std::string Status(int aStatus) {
    return "HTTP/1.1 " + std::to_string(aStatus) + " No\r\nContent-Length: 2\r\n\r\nno";
}

// Leaves the head open: the user adds a length, chunks or nothing, and the empty line. The
// validator lets a broken download ask for the rest of this very file.
const std::string kResumable = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n" + kValidator;
const std::string kChunked = "Transfer-Encoding: chunked\r\n\r\n";

} // namespace

TEST_CASE_FIXTURE(NginxFixture, "every kind of body downloads, into a file or into memory") {
    test::WriteFile("www/empty", "");
    for (const std::string folder : {"/", "/chunked/", "/closing/"}) {
        for (const std::string name : {"data", "empty"}) {
            CAPTURE(folder + name);
            const std::string expected = name == "data" ? data : "";
            CDownload toFile, toMemory("");
            toFile.Start(kNginx + folder + name);
            toMemory.Start(kNginx + folder + name);
            CHECK(toFile.AwaitResult() == RV_OK);
            CHECK(toMemory.AwaitResult() == RV_OK);
            // Reaches 100 for empty bodies and for those without a length as well, where no share
            // could be worked out on the way.
            CHECK(toFile.downloader->GetPercent() == 100);
            // Stopping deletes a partial file, but a finished one must survive it.
            toFile.downloader->Stop();
            CHECK(FileExists(toFile.file));
            CHECK((toFile.Saved() == expected));
            REQUIRE(toMemory.downloader->GetDataPackage());
            CHECK((toMemory.downloader->GetDataPackage()->FlattenPackage() == expected));
        }
    }
}

TEST_CASE_FIXTURE(NginxFixture, "progress climbs steadily through a large file") {
    test::RunOnHost("head -c 100M /dev/urandom >www/large");
    Start("https://127.0.0.1:8443/large");
    CHECK(AwaitResult() == RV_OK);
    // Compares the two files on the host, without loading 100 MB into the test.
    test::RunOnHost("cmp www/large saved");
    CHECK(downloader->GetUrl(true) == kNginx + "/large");
    CHECK(downloader->GetUrl(false) == "/large");
    CHECK(progress.front() == 0);
    // The last step is not announced as progress: the result tells the sink that the download is
    // complete.
    CHECK(progress.back() == 99);
    CHECK(std::is_sorted(progress.begin(), progress.end()));
}

TEST_CASE_FIXTURE(NginxFixture, "a download that is broken again and again ends equal to its source") {
    std::string firstRequest = "whole\n";
    SUBCASE("from nothing") {}
    SUBCASE("from a partial file") {
        // The file starts with 123457 right bytes, so even the first request asks just for the
        // rest.
        test::WriteFile(file, data.substr(0, 123457));
        firstRequest = "rest\n";
    }
    test::CPeer relay("breaking_relay.py 8082 80 300001 40 1000 500000", 8082);
    Start("http://127.0.0.1:8082/data");
    CHECK(AwaitResult() == RV_OK);
    CHECK((Saved() == data));
    // Five requests in all. Waiting for them first and then comparing the output shows that there
    // was no further one and that no break made the download start over.
    const std::string requests = firstRequest + "rest\nrest\nrest\nrest\n";
    CHECK(relay.AwaitOutput(requests));
    CHECK(relay.Output() == requests);
}

// nginx's tag changes with the time of the file, and the first file is from long ago.
TEST_CASE_FIXTURE(NginxFixture, "a resume after the file has been replaced gives the new file whole") {
    // Opened for its attributes alone, to set the time of the last write.
    const HANDLE old = CreateFileA("www/data", FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(old != INVALID_HANDLE_VALUE);
    FILETIME longAgo{0x2a3b4c00, 0x01d00000};
    CHECK(SetFileTime(old, nullptr, nullptr, &longAgo));
    CloseHandle(old);
    std::string replacement = data;
    // Flips every bit, so the new file has the old size but differs at each byte. One byte kept
    // from the old file would show, though a check of the size would not find it.
    for (char& byte : replacement)
        byte = static_cast<char>(~byte);
    test::CPeer relay("breaking_relay.py 8082 80 300001", 8082);
    bool replaced = false;
    onProgress = [&] {
        // Acts once, and not before some of the old file has arrived, or there would be nothing to
        // resume wrongly.
        if (replaced || progress.back() == 0)
            return;
        replaced = true;
        // Written under another name and then moved into place, so that nginx can't serve a
        // half-written file.
        test::WriteFile("www/next", replacement);
        CHECK(MoveFileExA("www/next", "www/data", MOVEFILE_REPLACE_EXISTING));
    };
    Start("http://127.0.0.1:8082/data");
    CHECK(AwaitResult() == RV_OK);
    CHECK(replaced);
    CHECK(Saved().size() == data.size());
    CHECK((Saved() == replacement));
    // The second request asked for the rest. Since the tag no longer matched, nginx answered it
    // with the whole new file.
    CHECK(relay.AwaitOutput("whole\nrest\n"));
}

TEST_CASE_FIXTURE(NginxFixture, "a file that is already whole is fetched again") {
    // The size is right and every byte is wrong, so a download that trusted the size would leave
    // the old content.
    test::WriteFile(file, std::string(data.size(), 'x'));
    Start(kNginx + "/moved");
    CHECK(AwaitResult() == RV_OK);
    CHECK((Saved() == data));
}

TEST_CASE("whatever the server answers, success means the whole file") {
    struct Step {
        std::string range, response;
    };
    // before is in the file at the start, and after is its content at the end, or "deleted" if it
    // is gone. In "a shorter range" the file holds "ab", gets "cd" for "2-", then asks for "4-"
    // and gets "ef". A range that contradicts the request or its own length is dropped, and the
    // whole file is asked for. Cut at 40 bytes, Whole("abcdef") is a head of 38 bytes and "ab".
    // The failures that start with "ab" leave it in place.
    const struct {
        std::string name, before;
        std::vector<Step> steps;
        int result;
        std::string after;
    } cases[] = {
        {"a range is ignored", "xy", {{"2-", Whole("abcdef")}}, RV_OK, "abcdef"},
        {"a range after a redirect",
         "ab",
         {{"2-", "HTTP/1.1 302 Found\r\nLocation: " + kScripted + "\r\n\r\n"},
          {"2-", Partial("2-5/6", "cdef")}},
         RV_OK,
         "abcdef"},
        {"another range than was asked",
         "ab",
         {{"2-", Partial("1-5/6", "bcdef")}, {"", Whole("abcdef")}},
         RV_OK,
         "abcdef"},
        {"a range that nobody asked for", "", {{"", Partial("1-5/6", "bcdef")}}, RV_ERROR_FAILURE, ""},
        {"a shorter range",
         "ab",
         {{"2-", Partial("2-3/6", "cd")}, {"4-", Partial("4-5/6", "ef")}},
         RV_OK,
         "abcdef"},
        {"more than the range", "ab", {{"2-", Partial("2-3/4", "cdef")}, {"", Whole("abcd")}}, RV_OK, "abcd"},
        {"the file changes its size",
         "",
         {{"", kResumable + "Content-Length: 4\r\n\r\nxy"},
          {"2-", Partial("2-5/6", "cdef")},
          {"", Whole("abcdef")}},
         RV_OK,
         "abcdef"},
        {"chunks break off, and resume",
         "",
         {{"", kResumable + kChunked + "2\r\nab\r\n3\r\nc"}, {"3-", Partial("3-5/6", "def")}},
         RV_OK,
         "abcdef"},
        {"no length, though ranges are accepted",
         "",
         {{"", kResumable + "Connection: close\r\n\r\nabcdef"}},
         RV_OK,
         "abcdef"},
        {"chunks break off for good",
         "",
         {{"", "HTTP/1.1 200 OK\r\n" + kChunked + "2\r\nab\r\n"}},
         RV_ERROR_FAILURE,
         "deleted"},
        {"a body breaks off for good",
         "",
         {{"", Whole("abcdef").substr(0, 40)}},
         RV_ERROR_FAILURE,
         "deleted"},
        {"no answer", "ab", {{"2-", ""}}, RV_ERROR_NETWORK_SOCKET_ERROR, "ab"},
        {"not found", "", {{"", Status(404)}}, RV_ERROR_NOT_FOUND, "deleted"},
        {"not found any more", "ab", {{"2-", Status(404)}}, RV_ERROR_NOT_FOUND, "ab"},
        {"a server error", "ab", {{"2-", Status(500)}}, RV_ERROR_FAILURE, "ab"},
    };
    for (const auto& one : cases) {
        CAPTURE(one.name);
        ScriptedFixture download;
        // The file exists in each case, even if empty, so "deleted" means that the downloader
        // removed it.
        test::WriteFile(download.file, one.before);
        download.Start(kScripted);
        for (const Step& step : one.steps)
            download.Serve(step.range, step.response);
        CHECK(download.AwaitResult() == one.result);
        CHECK((FileExists(download.file) ? download.Saved() : "deleted") == one.after);
    }
}

TEST_CASE_FIXTURE(ScriptedFixture, "a file that can't be saved is a failure") {
    Start(kScripted);
    Serve("", Status(416));
    // The 416 makes the downloader delete the file and ask again. The directory can take the
    // file's name once that has happened, and from then on no file can be opened there.
    REQUIRE(test::PumpUntil([&] { return !FileExists(file); }));
    REQUIRE(CreateDirectoryA(file.c_str(), nullptr));

    auto server = test::AcceptRequest(listener);
    SUBCASE("at its end") {
        // Three bytes stay in the buffer until the body ends, so the failure comes with the last
        // write.
        server.Send(Whole("abc"));
    }
    SUBCASE("on the way") {
        // The response is incomplete and the connection stays open, so the failure can come just
        // from writing during the transfer.
        server.Send(Whole(std::string(90000, 'x')).substr(0, 50000));
    }
    CHECK(AwaitResult() == RV_ERROR_FAILURE);
    // With the directory still in the way, a new download is refused by the call itself.
    CHECK(downloader->Downlaod(kScripted, this, file, 0, 0) == RV_ERROR_FAILURE);
    // Frees the name for the tests that follow.
    RemoveDirectoryA(file.c_str());
}

TEST_CASE_FIXTURE(CDownload, "a download that can't start leaves the save file as it was") {
    CHECK(downloader->Downlaod("file:///C:/x", this, file, 0, 0) == RV_ERROR_INVALID_ARG);
    CHECK_FALSE(FileExists(file));
    test::WriteFile(file, "ab");
    CHECK(downloader->Downlaod("file:///C:/x", this, file, 0, 0) == RV_ERROR_INVALID_ARG);
    // No download is running, so there is no partial file to delete and "ab" stays.
    downloader->Stop();
    CHECK(Saved() == "ab");
}

TEST_CASE("with retrying on, the download waits for the server and the file") {
    // The second download has its own file, so the two don't get in each other's way.
    CDownload impatient("other"), patient;
    patient.Start(kScripted, true, true);
    impatient.Start(kScripted);
    CHECK(impatient.AwaitResult() == RV_ERROR_NETWORK_SOCKET_ERROR);
    CHECK_FALSE(FileExists(impatient.file));

    // Opened after the impatient download has already failed for want of a server.
    test::CRawListener listener(8081);
    // A connection closed without an answer and a 404 each make the patient download ask again;
    // the third answer ends it.
    for (const std::string& response : {std::string(), Status(404), Whole("abc")})
        test::AcceptRequest(listener).Send(response);
    CHECK(patient.AwaitResult() == RV_OK);
    CHECK(patient.Saved() == "abc");
}

TEST_CASE_FIXTURE(ScriptedFixture, "the second URL is used when the first can't be reached") {
    REQUIRE(downloader->DownloadWithProxy(kScripted, kNobody, this, file, 0, 0) == RV_OK);
    Serve("", Whole("abc"));
    CHECK(AwaitResult() == RV_OK);
    CHECK(Saved() == "abc");

    // The call is accepted although "no URL" can't be fetched; the error arrives later as the
    // result.
    REQUIRE(downloader->DownloadWithProxy("no URL", kNobody, this, "other", 0, 0) == RV_OK);
    CHECK(AwaitResult() == RV_ERROR_INVALID_ARG);
}

TEST_CASE_FIXTURE(ScriptedFixture, "queued requests wait their turn, and each gets its result") {
    std::vector<std::string> ended;
    onResult = [&] {
        ended.push_back(downloader->GetSaveFile());
        // Asked for while the first result is being reported. It runs before the two requests that
        // were already waiting, as the order in ended shows.
        if (ended.size() == 1)
            CHECK(downloader->Downlaod(kScripted, this, "between", 0, 0) == RV_OK);
    };
    Start(kScripted);
    // Accepted here because a waiting request is not examined until its turn, when it fails with a
    // result of its own.
    REQUIRE(downloader->Downlaod("no URL", this, "wrong", 0, 0) == RV_OK);
    REQUIRE(downloader->Downlaod(kScripted, this, "last", 0, 0) == RV_OK);
    Serve("", Whole("1"));

    auto slow = test::AcceptRequest(listener);
    // Holds back the second answer for a while, to show that no other request starts or ends in
    // the meantime.
    test::PumpFor(1200ms);
    CHECK(results.size() == 1);
    slow.Send(Whole("2"));
    Serve("", Whole("3"));
    REQUIRE(test::PumpUntil([&] { return results.size() == 4; }));
    CHECK(results == std::vector<int>{RV_OK, RV_OK, RV_ERROR_INVALID_ARG, RV_OK});
    CHECK(ended == std::vector<std::string>{file, "between", "wrong", "last"});
    // The bad URL never reached the server, so the third response went to "last".
    CHECK(Saved() + test::ReadFile("between") + test::ReadFile("last") == "123");
}

TEST_CASE_FIXTURE(ScriptedFixture, "stopping deletes the partial file and ends the callbacks") {
    Start(kScripted);
    auto server = test::AcceptRequest(listener);
    CHECK(downloader->GetPercent() == 0);
    server.Send(kResumable + "Content-Length: 1000\r\n\r\n" + std::string(500, 'x'));
    // 500 of the 1000 announced bytes make 50 percent.
    REQUIRE(test::PumpUntil([&] { return downloader->GetPercent() == 50; }));
    SUBCASE("while connected") {}
    SUBCASE("while waiting to reconnect") {
        server.Close();
        // The bytes that were still buffered are written when the connection breaks, so a full 500
        // in the file shows that the downloader has noticed the close.
        REQUIRE(test::PumpUntil([&] { return Saved().size() == 500; }));
    }
    downloader->Stop();
    // Leaves time for a reconnect or a result that Stop had failed to cancel.
    test::PumpFor(1500ms);
    CHECK_FALSE(FileExists(file));
    CHECK_FALSE(listener.HasCaller());
    CHECK(results.empty());
}

TEST_CASE_FIXTURE(ScriptedFixture, "the sink may let go from inside a callback") {
    // Stays 0 when the sink lets go at the first progress, even though the server goes on to send
    // the whole file.
    size_t expectedResults = 0;
    SUBCASE("stopping at the first progress") {
        onProgress = [&] { downloader->Stop(); };
    }
    SUBCASE("releasing at the first progress") {
        // Drops the test's reference while the downloader is still inside its own call to the
        // sink.
        onProgress = [&] { downloader.Reset(); };
    }
    SUBCASE("releasing at the result") {
        onResult = [&] { downloader.Reset(); };
        expectedResults = 1;
    }
    Start(kScripted);
    auto server = test::AcceptRequest(listener);
    server.Send(Whole("abc"));
    // Waits for the downloader to close the connection, which it must do in each of the three
    // cases.
    server.ReadToClose();
    CHECK(results.size() == expectedResults);
}

TEST_CASE("a chunk of gigabytes is saved as it streams, in little memory") {
    // 2147483648 bytes, one more than a signed 32-bit integer can hold, so the size of the chunk
    // needs a wider type.
    constexpr int64_t kAnnounced = int64_t{2} << 30;
    constexpr int64_t kSent = int64_t{400} << 20;
    // The tests' heap checks keep the last 1024 freed blocks committed, to catch a use after free; with the
    // transports' 128 KiB receive blocks among them that is some 50 MB. The download itself holds about
    // 2 MB, as the memory benchmark shows on the plain heap.
    constexpr size_t kAllowedGrowth = 64 << 20;
    // Reads the size from the directory entry without opening the file, and joins its two 32-bit
    // halves. A missing file counts as 0.
    const auto savedBytes = [](const std::string& aFile) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        return GetFileAttributesExA(aFile.c_str(), GetFileExInfoStandard, &data)
                   ? (int64_t{data.nFileSizeHigh} << 32) + data.nFileSizeLow
                   : int64_t{0};
    };

    test::CPeer server("chunkstream.py 8081 " + std::to_string(kAnnounced) + " " + std::to_string(kSent),
                       8081);
    CDownload download;
    const size_t before = test::PrivateBytes();
    size_t most = before;
    int64_t savedAtProgress = 0;
    download.onProgress = [&] {
        // Measures at one progress call in 16.
        if (download.progress.size() % 16 == 0)
            most = std::max(most, test::PrivateBytes());
        // Keeps the size at the latest progress. Being over half of what was sent, it shows that
        // the file grew during the transfer and was not written at its end.
        savedAtProgress = savedBytes(download.file);
    };
    download.Start(kScripted);

    // The last bytes may wait in the buffer for more to join them.
    REQUIRE(test::PumpUntil([&] { return savedBytes(download.file) >= kSent - 64 * 1024; }));
    most = std::max(most, test::PrivateBytes());
    CHECK(server.AwaitOutput("sent"));
    // The chunk is far from complete, so there must be no result yet.
    CHECK(download.results.empty());
    CHECK(download.progress.size() > 100);
    CHECK(savedAtProgress > kSent / 2);
    MESSAGE("private bytes grew by ", (most - before) >> 10, " KiB");
    // most starts at before and never falls, so the unsigned difference can't wrap around.
    CHECK(most - before < kAllowedGrowth);
    download.downloader->Stop();
}
