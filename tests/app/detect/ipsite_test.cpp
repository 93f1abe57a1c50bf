#include "app/detect/ipsitehandler.h"
#include "tests/app/detect/detectrun.h"
#include "tests/support/host.h"

namespace {

constexpr char kAnswerFile[] = "www/talvex/api/v1/trueip";
constexpr char kGoodAnswer[] =
    R"({"clientIp": "192.0.2.7", "dataBlock": {"region": "中国|0|浙江|杭州|联通"}})";

struct CSiteRun : test::CDetectRun {
    const CIPSiteHandler& Ask(const std::string& aHost) {
        test::SetTrueIpHost(aHost);
        return Start(std::make_unique<CIPSiteHandler>());
    }

    void CheckDoneAndEmpty(const CIPSiteHandler& aSite) {
        AwaitEnd();
        CHECK(aSite.m_bDone);
        CHECK(aSite.m_strClientIp.empty());
        CHECK(aSite.m_regions.empty());
    }
};

} // namespace

TEST_CASE_FIXTURE(CSiteRun, "the address and the region come from the service") {
    test::WriteFile(kAnswerFile, kGoodAnswer);
    test::AddHostName("trueip.example");
    const test::CPeer nginx("nginx.sh 8080 www", 8080);
    const CIPSiteHandler& site = Ask("trueip.example:8080");
    AwaitEnd();
    CHECK(site.m_bDone);
    CHECK(site.m_strClientIp == L"192.0.2.7");
    CHECK(site.m_regions == std::vector<std::wstring>{L"中国", L"0", L"浙江", L"杭州", L"联通"});
}

TEST_CASE_FIXTURE(CSiteRun, "a useless answer leaves the check done and empty") {
    const test::CPeer nginx("nginx.sh 8081 www", 8081);
    for (const char* answer : {"", R"({"clientIp": "192.0.2.7", "dataBl)", R"(["clientIp", "dataBlock"])",
                               R"({"clientIp": 7, "dataBlock": {"region": ["电信"]}})",
                               R"({"clientIp": null, "dataBlock": "region"})"}) {
        INFO(answer);
        test::WriteFile(kAnswerFile, answer);
        CheckDoneAndEmpty(Ask("127.0.0.1:8081"));
        CHECK(test::Contains(test::ReadLog(), std::string("strdata = ") + answer + "]"));
    }
}

TEST_CASE_FIXTURE(CSiteRun, "the body of a 404 is not taken for an answer") {
    test::WriteFile("missing/good", kGoodAnswer);
    const test::CPeer nginx("nginx.sh 8082 missing 'error_page 404 /good;'", 8082);
    CheckDoneAndEmpty(Ask("127.0.0.1:8082"));
    CHECK(test::PumpUntil([] { return test::Contains(test::ReadFile("nginx-8082/access.log"), "\" 404 "); }));
}

TEST_CASE_FIXTURE(CSiteRun, "a dead service leaves the check done and empty") {
    CheckDoneAndEmpty(Ask("127.0.0.1:8083"));
}

TEST_CASE_FIXTURE(CSiteRun, "the wait for a mute service ends with a cancel, or after twenty seconds") {
    const test::CPeer nginx("nginx.sh 8084 www", 8084);
    const test::CFirewallRule mute("tcp dport 8084 tcp flags & psh == psh drop");

    const CIPSiteHandler& site = Ask("127.0.0.1:8084");
    AwaitBegin(DETECT_IP_SITE);
    Driver().CancelDetect();
    AwaitEnd();
    CHECK(cancelled);
    CHECK_FALSE(site.m_bDone);

    const DWORD start = GetTickCount();
    CheckDoneAndEmpty(Ask("127.0.0.1:8084"));
    CHECK(GetTickCount() - start > 19900);
}
