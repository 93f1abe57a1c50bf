/*
 * Runs the program through CKlorb against local services and checks how it fetches settings,
 * offers a package and downloads it. Hosts, offers and saved files are set first, because the
 * program asks for its settings as soon as CKlorb is constructed. The tests then answer the offer
 * and judge by the log, the files in the user's folder and the requests that arrived. Where timing
 * matters, a raw listener stands in for a service, so that the test decides when an answer is sent
 * and how much of it.
 */
#include "app/detect/detecthandler.h"
#include "tests/support/klorb.h"
#include "tests/support/rawsocket.h"

using namespace test;
using namespace std::string_literals;

namespace {

constexpr int kDownloadPort = 8481;
constexpr int kAddressPort = 8482;
constexpr char kPackagePath[] = "/files/setup,2.zip";
constexpr char kPackageName[] = "setup,2.zip";

std::string Host(int aPort) {
    return "127.0.0.1:" + std::to_string(aPort);
}

// Content-Length covers the whole body, so a test can send a part and close. With a length of
// three digits the head takes 40 bytes, and the first 80 bytes of the answer hold 40 of the body.
std::string Answer(const std::string& aBody) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(aBody.size()) + "\r\n\r\n" + aBody;
}

struct Package : Deployment {
    const std::string package = RandomBytes(700'000);
    // Declared after package because members are initialised in that order and Serve needs the
    // bytes.
    const std::string packageUrl = services.Serve(kPackagePath, package);
};

} // namespace

TEST_CASE_FIXTURE(Package, "OK downloads exactly the offered package and shows it in the explorer") {
    // Neither an earlier package nor a leftover of one may become its beginning.
    WriteFile(UserFile(kPackageName), RandomBytes(1000, 2));
    WriteFile(UserFile(kPackageName) + ".part", RandomBytes(1000, 3));
    // The query is the server's business, and the fragment no one's but the client's.
    services.Offer("0.9.0.0", "Older|but different", packageUrl + "?sig=a/b.exe&n=1#c/d.exe");
    const CKlorb klorb;
    klorb.AwaitOffer();
    // The open offer has to block the main window, which may be disabled a moment after the offer
    // is seen, hence the wait.
    CHECK(PumpUntil([&] { return !IsWindowEnabled(klorb.MainWindow()); }));
    klorb.AnswerOffer(L"ok");

    const std::string explorer = AwaitExplorer();
    CHECK_MESSAGE(Contains(explorer, "/select, \"" + UserFile(kPackageName) + "\""), explorer);
    // The extra parentheses keep the test library from taking the comparison apart and printing
    // 700,000 bytes when it fails.
    CHECK((ReadFile(UserFile(kPackageName)) == package));
    CHECK_FALSE(FileExists(UserFile(kPackageName) + ".part"));
    CHECK(services.WasAskedFor(kPackagePath + std::string("?sig=a/b.exe&n=1")));
    CHECK(klorb.Close() == 0);
}

TEST_CASE_FIXTURE(Package, "nothing is downloaded unless another version is accepted and has a plain name") {
    const auto answer = [&](const std::string& aVersion, const std::string& aUrl, const wchar_t* aButton) {
        CAPTURE(aUrl);
        services.Offer(aVersion, "Notes", aUrl);
        const CKlorb klorb;
        // The absence of an offer means something only once the program has read the offered URL.
        klorb.AwaitLog("m_strPackUrl = ");
        if (aButton)
            klorb.AnswerOffer(aButton);
        // Nothing signals that a thing will not happen, so a wrong offer or download gets a second
        // to show itself.
        PumpFor(1s);
        CHECK_FALSE(klorb.IsOffering());
        CHECK(klorb.Close() == 0);
        CHECK_FALSE(Contains(klorb.Log(), "strURL=http://" + Host(CStandIns::kPort) + "/files/"));
    };
    answer("9.9.9.9", packageUrl, L"cancel");
    answer("9.9.9.9", packageUrl, L"closebtn");
    answer(PROGRAM_VERSION, packageUrl, nullptr);
    // An offer whose OK could do nothing is not made.
    answer("9.9.9.9", services.Serve("/files/klorb.ini", "other"), nullptr);
    answer("9.9.9.9", "http://" + Host(CStandIns::kPort) + "/files/?name=setup.zip", nullptr);
    // Covers the first three calls, which offer this path: two refusals and the program's own
    // version.
    CHECK_FALSE(services.WasAskedFor(kPackagePath));
    CHECK(Contains(ReadFile(UserFile("klorb.ini")), "version=9.9.9.9"));
}

TEST_CASE_FIXTURE(Package, "a package that cannot be had leaves no file and opens nothing") {
    services.Offer("9.9.9.9", "", packageUrl + ".gone");
    const CKlorb klorb;
    klorb.AnswerOffer(L"ok");
    klorb.AwaitLog(CKlorb::kDownloadFailed);
    CHECK(klorb.Close() == 0);
    // The listing must be this one name, so neither the package nor its .part file may remain.
    CHECK(RunOnHost(R"(ls "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Talvex/KLORB)") == "klorb.ini\n");
}

TEST_CASE_FIXTURE(Package, "the saved settings are replaced by a whole download and by nothing less") {
    const std::string saved = LoopbackSettings("127.0.2.");
    WriteFile(UserFile("klorb.ini"), saved);
    {
        CRawListener server(kDownloadPort);
        SetServiceHosts(CStandIns::kHost, Host(kDownloadPort));
        const CKlorb klorb;
        CRawConnection connection = server.Accept();
        CHECK(Contains(connection.ReadHead(), "GET /download/klorb/klorb.ini "));
        connection.Send(Answer(LoopbackSettings()).substr(0, 80));
        connection.Close();
        klorb.AwaitLog(CKlorb::kDownloadFailed);
        CHECK(Contains(klorb.Log(), "SetDomainCMC2 strVal = 127.0.2.6"));
        CHECK(ReadFile(UserFile("klorb.ini")) == saved);
    }

    // A portal's page, an empty answer and a file that was cut short, each with status 200.
    SetServiceHosts();
    for (const std::string& answer : {"<html><body>Sign in first</body></html>"s, ""s, saved.substr(0, 20)}) {
        CAPTURE(answer);
        services.Serve(CStandIns::kSettingsPath, answer);
        const CKlorb klorb;
        klorb.AwaitLog("the download holds no settings");
        CHECK(Contains(klorb.Log(), "SetDomainCMC2 strVal = 127.0.2.6"));
        CHECK_FALSE(Contains(klorb.Log(), "ParseDownloadConfig"));
        CHECK(ReadFile(UserFile("klorb.ini")) == saved);
        CHECK_FALSE(FileExists(UserFile("klorb.ini.part")));
        CHECK(klorb.Close() == 0);
    }

    services.Serve(CStandIns::kSettingsPath, LoopbackSettings());
    // A download that appended to this leftover would put [OLD] before the settings and fail the
    // comparison below.
    WriteFile(UserFile("klorb.ini.part"), "[OLD]");
    const CKlorb klorb;
    klorb.AwaitLog("SetDomainCMC2 strVal = 127.0.1.6");
    CHECK(ReadFile(UserFile("klorb.ini")) == LoopbackSettings());
}

TEST_CASE_FIXTURE(Package, "a run goes on, and gets its public address, behind an open offer") {
    CRawListener downloadServer(kDownloadPort);
    CRawListener addressService(kAddressPort);
    SetServiceHosts(Host(kAddressPort), Host(kDownloadPort));
    SetEchoCount(2);
    WriteFile(UserFile("klorb.ini"), LoopbackSettings());
    const CKlorb klorb;
    CRawConnection download = downloadServer.Accept();
    download.ReadHead();
    klorb.Start();
    CRawConnection address = addressService.Accept();
    address.ReadHead();

    // Both requests are held by now, so the offer opens while the run still waits for its address,
    // which is sent only after that.
    download.Send(Answer(LoopbackSettings() + "version=9.9.9.9"));
    klorb.AwaitOffer();
    address.Send(Answer(R"({"clientIp": "203.0.113.7", "dataBlock": {"region": "联通"}})"));
    klorb.AwaitLog(CKlorb::kRunFinished);
    CHECK(klorb.GetRowState(DETECT_IP_SITE) == 1);
    klorb.AnswerOffer(L"cancel");
    CHECK(klorb.Close() == 0);
}
