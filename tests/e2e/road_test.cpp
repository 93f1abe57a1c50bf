#include "app/detect/detecthandler.h"
#include "app/ui/verdict.h"
#include "tests/e2e/unpacked.h"

using namespace test;

// The skin is the shipped one, so each run sends its full hundred echoes to every server.
TEST_CASE_FIXTURE(Deployed, "a user takes an update, checks twice, cancels a third run and closes") {
    CStandIns services;
    const std::string update = RandomBytes(3'000'000);
    // The query is no part of the file name, so the download is expected as KLORB-2.zip.
    services.Offer("2.0.0.0", "Faster|Better",
                   services.Serve("/files/KLORB-2.zip", update) + "?channel=stable");

    const CKlorb klorb(kFolder);
    klorb.AnswerOffer(L"ok");
    CHECK(Contains(AwaitExplorer(), UserFile("KLORB-2.zip")));
    CHECK((ReadFile(UserFile("KLORB-2.zip")) == update));
    CHECK(Contains(ReadFile(UserFile("klorb.ini")), "version=2.0.0.0"));

    klorb.Start();
    klorb.AwaitLog(CKlorb::kRunFinished);
    for (int type = DETECT_CPU; type <= DETECT_PROCESS; ++type) {
        CAPTURE(type);
        CHECK(klorb.GetRowState(type) != ITEM_STATE_RUNNING);
    }
    CHECK(klorb.GetRowState(DETECT_SYSTEM) == ITEM_STATE_PASS);
    CHECK(klorb.GetRowState(DETECT_VIDEO) == ITEM_STATE_PROBLEM);
    CHECK(klorb.GetRowState(DETECT_IP_SITE) == ITEM_STATE_PASS);
    for (const char server : {'1', '2', '3', '4', '5', '6'})
        CHECK(Contains(klorb.Log(),
                       std::string("Ping Stop addr = 127.0.1.") + server + ", m_nPingCount = 100]"));

    // The second run must find things out anew.
    services.Serve(CStandIns::kAddressPath,
                   R"({"clientIp": "203.0.113.8", "dataBlock": {"region": "Other"}})");
    klorb.Click(L"control_detect");
    // The log still holds the first run's line, so the second one is awaited.
    klorb.AwaitLog(CKlorb::kRunFinished, 2);
    CHECK(klorb.GetRowState(DETECT_IP_SITE) == ITEM_STATE_PROBLEM);

    klorb.Click(L"control_detect");
    // The same button starts and cancels, so the next click has to wait until the third run is
    // under way.
    klorb.AwaitLog("CCpuInfoHandler::DoDetect]", 3);
    klorb.Click(L"control_detect");
    klorb.AwaitLog(CKlorb::kRunCancelled);

    CHECK(klorb.Close() == 0);
    CHECK(Contains(klorb.Log(), "begin shut down end"));
    CHECK_FALSE(Contains(klorb.Log(), "Assert failed"));
}
