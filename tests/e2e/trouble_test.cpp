/*
 * Runs the program where something is wrong: dead services, a useless settings download, a blocked
 * direct way, and a close in the middle of work. The tests prepare services, firewall rules and
 * files first and create the program after them, so that it meets the trouble from its start. The
 * log, the row states and the files left behind tell the outcome.
 */
#include "app/detect/detecthandler.h"
#include "app/ui/verdict.h"
#include "tests/Ravlin/proxy/browserfixtures.h"
#include "tests/e2e/unpacked.h"

using namespace test;

TEST_CASE_FIXTURE(Unpacked,
                  "with every service dead, the saved servers are tried and the network rows fail") {
    // doctest runs the whole body once for each subcase. The empty one leaves the hosts as the
    // package has them.
    SUBCASE("the built-in hosts do not resolve") {}
    SUBCASE("the hosts refuse") {
        SetServiceHosts(CStandIns::kHost, CStandIns::kHost, kFolder);
    }
    const std::string saved = LoopbackSettings("127.0.2.");
    WriteFile(UserFile("klorb.ini"), saved);
    // Dropped packets get no answer, so the echoes run into their time limit and the loss is 100
    // percent.
    const CFirewallRule silence("ip daddr 127.0.2.0/24 drop");

    const CKlorb klorb(kFolder);
    // The download has to fail first, so that the run has only the saved servers to go by.
    klorb.AwaitLog(CKlorb::kDownloadFailed);
    klorb.Start();
    klorb.AwaitLog(CKlorb::kRunFinished);

    CHECK(klorb.GetRowState(DETECT_IP_SITE) == ITEM_STATE_NOT_PASS);
    CHECK(klorb.GetRowState(DETECT_SERVER_NET) == ITEM_STATE_NOT_PASS);
    CHECK(Contains(klorb.Log(), "127.0.2.6 nAvgDelay = 0, nLossPercent = 100"));
    CHECK(Contains(klorb.Log(), "network failures = 2"));
    CHECK(klorb.Close() == 0);
    CHECK(ReadFile(UserFile("klorb.ini")) == saved);
}

TEST_CASE_FIXTURE(Deployed, "only a settings file replaces the saved servers, which a run then pings") {
    CStandIns services;
    SetEchoCount(2, kFolder);
    const std::string saved = LoopbackSettings("127.0.2.");
    const std::string fresh = LoopbackSettings("127.0.3.");
    const struct {
        std::string answer;
        bool replaces;
    } cases[] = {
        {"<!DOCTYPE html><html><body><form>Sign in to the hotel network</form></body></html>", false},
        {"", false},
        {saved.substr(0, 20), false},
        {fresh, true},
    };
    for (const auto& [answer, replaces] : cases) {
        CAPTURE(answer);
        // Written anew in each round, so that a replaced file does not reach the next case.
        WriteFile(UserFile("klorb.ini"), saved);
        services.Serve(CStandIns::kSettingsPath, answer);
        const CKlorb klorb(kFolder);
        klorb.Start();
        klorb.AwaitLog(CKlorb::kRunFinished);
        const std::string log = klorb.Log();
        CHECK(Contains(log, "SetDomainCMC2 strVal = 127.0.2.6"));
        // The line must be there exactly when the answer does not replace the file.
        CHECK(Contains(log, "the download holds no settings") != replaces);
        for (const char server : {'1', '2', '3', '4', '5', '6'})
            CHECK(Contains(log, (replaces ? "Ping Stop addr = 127.0.3." : "Ping Stop addr = 127.0.2.") +
                                    std::string(1, server)));
        CHECK(ReadFile(UserFile("klorb.ini")) == (replaces ? fresh : saved));
        CHECK(klorb.Close() == 0);
    }
}

TEST_CASE_FIXTURE(Deployed,
                  "the public address comes through the user's proxy when the direct way is blocked") {
    const CStandIns services;
    const CPeer squid("squid.sh 3128", 3128);
    // Squid calls from 127.0.0.2.
    const CFirewallRule wall("ip saddr 127.0.0.1 tcp dport " + std::to_string(CStandIns::kPort) + " drop");
    ResetBrowsers();
    SetManualProxy("127.0.0.1:3128");
    WriteFile(UserFile("klorb.ini"), LoopbackSettings());

    const CKlorb klorb(kFolder);
    klorb.Start();
    klorb.AwaitCheck(DETECT_SERVER_NET);
    CHECK(klorb.GetRowState(DETECT_IP_SITE) == ITEM_STATE_PASS);
    // The row alone does not show which way was taken. Squid's log does, and its line may be
    // written a little after the answer arrives.
    CHECK(PumpUntil([] {
        return Contains(ReadFile("squid-3128/access.log"), CStandIns::kAddressPath + std::string(" 200"));
    }));
    CHECK(klorb.Close() == 0);
    ResetBrowsers();
}

TEST_CASE_FIXTURE(Deployed, "closing in the middle of a run ends the program with 0") {
    const CStandIns services;
    const CKlorb klorb(kFolder);
    klorb.Start();
    // One finished check shows that the run has begun, and the absence of the final line below
    // shows that it was cut short.
    klorb.AwaitCheck(DETECT_CPU);
    CHECK(klorb.Close() == 0);
    CHECK_FALSE(Contains(klorb.Log(), CKlorb::kRunFinished));
}

TEST_CASE_FIXTURE(Deployed,
                  "closing in the middle of a download ends it with 0, and leaves nothing of the package") {
    // At 50 kB a second the 20 MB take more than six minutes, so the close falls inside the
    // download.
    CStandIns services("location /files/ { limit_rate 50k; }");
    // The query holds a slash, so a name taken from behind the last slash would be mirror and not
    // KLORB-2.zip.
    services.Offer("2.0.0.0", "",
                   services.Serve("/files/KLORB-2.zip", RandomBytes(20'000'000)) + "?sig=0a1b&from=/mirror");
    const CKlorb klorb(kFolder);
    klorb.AnswerOffer(L"ok");
    REQUIRE(PumpUntil([] { return !ReadFile(UserFile("KLORB-2.zip.part")).empty(); }));
    CHECK(klorb.Close() == 0);
    CHECK_FALSE(FileExists(UserFile("KLORB-2.zip")));
    CHECK_FALSE(FileExists(UserFile("KLORB-2.zip.part")));
}
