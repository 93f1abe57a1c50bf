#include "app/detect/servernethandler.h"
#include "tests/app/detect/detectrun.h"
#include "tests/support/host.h"

namespace {

std::unique_ptr<CServerNetHandler> MakeCheck(const std::vector<std::string>& aHosts, int aTimes) {
    std::vector<ServerEntry> servers;
    for (const std::string& host : aHosts)
        servers.push_back({L"server", host});
    auto check = std::make_unique<CServerNetHandler>(servers);
    check->m_nPingTimes = aTimes;
    return check;
}

} // namespace

TEST_CASE_FIXTURE(test::CDetectRun, "each server gets its own loss and delay") {
    test::CHostProcess responder("echoresponder.py 127.0.1.1=500 127.0.1.2=1100");
    REQUIRE(responder.AwaitOutput("ready"));
    const test::CFirewallRule kernelReplies("ip saddr 127.0.1.0/24 icmp type echo-reply ip ttl != 99 drop");
    const test::CFirewallRule oneInFive(
        "ip daddr 127.0.1.1 icmp type echo-request numgen inc mod 5 == 0 drop");
    // More than five failures in all, but never five in a row.
    const test::CFirewallRule threeInFive(
        "ip daddr 127.0.2.1 icmp type echo-request numgen inc mod 5 < 3 drop");
    const test::CFirewallRule silent("ip daddr 127.0.2.2 icmp type echo-request drop");
    test::AddHostName("prompt.example", "127.0.2.3");

    const auto& check = Start(MakeCheck(
        {"127.0.1.1", "127.0.1.2", "127.0.2.1", "127.0.2.2", "prompt.example", "unknown.example", ""}, 10));
    AwaitEnd();
    CHECK(check.m_bDone);

    const struct {
        int loss, leastDelay, mostDelay;
    } expected[] = {{20, 499, 1098}, {0, 1099, 2000}, {60, 0, 498}, {100, 0, 0},
                    {0, 0, 498},     {100, 0, 0},     {100, 0, 0}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        const ServerNetInfo& server = check.m_vecServerNetInfo.at(i);
        CAPTURE(server.strUrl);
        CHECK(server.bDone);
        CHECK(server.nLossPercent == expected[i].loss);
        CHECK(server.nAvgDelay >= expected[i].leastDelay);
        CHECK(server.nAvgDelay <= expected[i].mostDelay);
    }
    CHECK(test::CountInLog("Ping Stop addr = 127.0.2.2, m_nPingCount = 5]") == 1);
}

TEST_CASE_FIXTURE(test::CDetectRun, "the ICMP traffic of other programs counts as neither delay nor loss") {
    // No shorter than the lead of the responder's bursts, and far enough apart that each is read before the
    // next.
    const int delays[] = {30, 75, 120, 165, 210, 255};
    std::string responderArguments;
    std::vector<std::string> hosts;
    for (size_t i = 0; i < std::size(delays); ++i) {
        hosts.push_back("127.0.1." + std::to_string(i + 1));
        responderArguments += " " + hosts.back() + "=" + std::to_string(delays[i]) + "+100";
    }
    test::CHostProcess responder("echoresponder.py" + responderArguments);
    REQUIRE(responder.AwaitOutput("ready"));
    const test::CFirewallRule kernelReplies("ip saddr 127.0.1.0/24 icmp type echo-reply ip ttl != 99 drop");

    // The same servers, first alone, then amid other programs' ICMP.
    const auto measure = [&] {
        const auto& check = Start(MakeCheck(hosts, 20));
        AwaitEnd();
        CHECK(check.m_bDone);
        return check.m_vecServerNetInfo;
    };
    const std::vector<ServerNetInfo> alone = measure();
    test::WriteFile("flood", "");
    const std::vector<ServerNetInfo> flooded = measure();
    for (size_t i = 0; i < std::size(delays); ++i) {
        CAPTURE(hosts[i]);
        CAPTURE(alone.at(i).nAvgDelay);
        CHECK(alone[i].nLossPercent == 0);
        CHECK(flooded[i].nLossPercent == 0);
        // No reply is read before it was sent. How long the foreign ICMP ahead of it takes to read depends on
        // how busy the machine is, so no bound is set on that.
        CHECK(flooded[i].nAvgDelay >= delays[i]);
    }
    CHECK_FALSE(responder.HasEnded());
}

TEST_CASE_FIXTURE(test::CDetectRun, "a series that has no window to report to counts as lost") {
    struct CWindowless : CServerNetHandler {
        using CServerNetHandler::CServerNetHandler;
        HWND GetNotifyWindow() const override { return nullptr; }
    };
    const auto& check =
        Start(std::make_unique<CWindowless>(std::vector<ServerEntry>{{L"server", "127.0.0.1"}}));
    AwaitEnd();
    CHECK(check.m_bDone);
    CHECK(check.m_vecServerNetInfo[0].nLossPercent == 100);
}

TEST_CASE_FIXTURE(test::CDetectRun, "a cancel ends the series without a report") {
    const test::CFirewallRule silent("ip daddr 127.0.3.2 icmp type echo-request drop");
    const auto& check = Start(MakeCheck({"127.0.3.1", "127.0.3.2"}, 1000));
    REQUIRE(test::PumpUntil(
        [] { return test::CountInLog("PingCore127.0.3.1") && test::CountInLog("PingCore127.0.3.2"); }));
    Driver().CancelDetect();
    Driver().CancelDetect();
    AwaitEnd();
    CHECK(cancelled);
    CHECK_FALSE(check.m_bDone);
    CHECK(test::CountInLog("Ping Stop addr = 127.0.3.") == 0);
}

TEST_CASE("a stop while a series is reporting takes the report at once") {
    const auto check = MakeCheck({"127.0.0.1"}, 1);
    check->StartAsync();
    // The report waits for this thread, which handles no message until the stop.
    REQUIRE(test::WaitUntil([] { return HIWORD(GetQueueStatus(QS_SENDMESSAGE)) != 0; }));
    check->StopAsync();
    CHECK(check->m_bDone);
    CHECK(check->m_vecServerNetInfo[0].nLossPercent == 0);
    CHECK(HIWORD(GetQueueStatus(QS_SENDMESSAGE)) == 0);
}

TEST_CASE_FIXTURE(test::CDetectRun,
                  "series stuck in a name look-up share one wait, and outlive their check") {
    test::CPeer nameServer("slownameserver.py release", 53);
    test::WriteFile("resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    test::RunOnHost(
        "mount --bind resolv.conf /etc/resolv.conf && echo 'hosts: files dns' >/etc/nsswitch.conf");
    const auto& check =
        Start(MakeCheck({"a.stuck", "b.stuck", "c.stuck", "d.stuck", "e.stuck", "f.stuck"}, 100));
    REQUIRE(nameServer.AwaitOutput("holding 6 names"));

    const DWORD start = GetTickCount();
    Driver().CancelDetect();
    const DWORD waited = GetTickCount() - start;
    CHECK(waited > 1900);
    CHECK(waited < 6 * 1900);
    AwaitEnd();
    CHECK_FALSE(check.m_bDone);

    const auto& next = Start(MakeCheck({"127.0.4.1"}, 2));
    test::WriteFile("release", "");
    REQUIRE(test::PumpUntil([] { return test::CountInLog(".stuck]") == 2 * 6; }));
    AwaitEnd();
    CHECK(next.m_bDone);
    CHECK(next.m_vecServerNetInfo[0].nLossPercent == 0);
}
