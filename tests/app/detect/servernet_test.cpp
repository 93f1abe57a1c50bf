#include "app/detect/ping.h"
#include "app/detect/servernethandler.h"
#include "tests/app/detect/detectrun.h"
#include "tests/support/host.h"

#include <algorithm>
#include <deque>

namespace {

std::unique_ptr<CServerNetHandler> MakeCheck(const std::vector<std::string>& aHosts, int aTimes) {
    std::vector<ServerEntry> servers;
    for (const std::string& host : aHosts)
        servers.push_back({L"server", host});
    auto check = std::make_unique<CServerNetHandler>(servers);
    check->m_nPingTimes = aTimes;
    return check;
}

// Stands in for the raw socket, on a clock of its own on which each read takes a millisecond. It holds the
// backlog of a pause before the request, and after it, at their times, other programs' replies and the
// reply to the request. It notes how many datagrams each wake read.
class CScriptedSocket final : public IEchoSocket {
public:
    struct Arrival {
        uint32_t msAfterSend;
        int foreign;
        bool isReply;
    };

    // The exchanges cross the wrap of the clock.
    static constexpr uint32_t kClockStart = 0xFFFFFF00;

    CScriptedSocket(int aBacklog, std::vector<Arrival> aArrivals)
        : m_arrivals(aArrivals.begin(), aArrivals.end()) {
        QueueForeign(aBacklog);
    }

    bool Send(const EchoRequest& aRequest, uint32_t) override {
        m_request = aRequest;
        m_sentAt = m_now;
        return true;
    }

    Wake Wait(DWORD aMilliseconds) override {
        Deliver();
        if (m_queue.empty() && m_sentAt && !m_arrivals.empty() &&
            *m_sentAt + m_arrivals.front().msAfterSend <= m_now + aMilliseconds) {
            m_now = *m_sentAt + m_arrivals.front().msAfterSend;
            Deliver();
        }
        if (m_queue.empty()) {
            m_now += aMilliseconds;
            return Wake::Quiet;
        }
        readsPerWake.push_back(0);
        return Wake::Readable;
    }

    std::optional<int> Read(uint8_t* aBuffer, int aSize) override {
        Deliver();
        if (m_queue.empty())
            return std::nullopt;
        const std::vector<uint8_t> datagram = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_now;
        if (!readsPerWake.empty())
            ++readsPerWake.back();
        const size_t length = std::min(datagram.size(), static_cast<size_t>(aSize));
        std::copy_n(datagram.begin(), length, aBuffer);
        return static_cast<int>(length);
    }

    uint32_t Now() override { return kClockStart + m_now; }

    std::vector<int> readsPerWake;

private:
    static std::vector<uint8_t> Datagram(EchoRequest aEcho) {
        aEcho[0] = 0;
        std::vector<uint8_t> datagram(20);
        datagram[0] = 0x45;
        datagram[8] = 64;
        datagram.insert(datagram.end(), aEcho.begin(), aEcho.end());
        return datagram;
    }

    void QueueForeign(int aCount) {
        for (int i = 0; i < aCount; ++i)
            m_queue.push_back(Datagram(BuildEchoRequest(0xFFFF, static_cast<uint16_t>(i), 0)));
    }

    // Queues what has come by now.
    void Deliver() {
        while (m_sentAt && !m_arrivals.empty() && *m_sentAt + m_arrivals.front().msAfterSend <= m_now) {
            QueueForeign(m_arrivals.front().foreign);
            if (m_arrivals.front().isReply)
                m_queue.push_back(Datagram(m_request));
            m_arrivals.pop_front();
        }
    }

    std::deque<Arrival> m_arrivals;
    std::deque<std::vector<uint8_t>> m_queue;
    EchoRequest m_request{};
    std::optional<uint32_t> m_sentAt;
    uint32_t m_now = 0;
};

std::string Joined(const std::vector<int>& aCounts) {
    std::string text;
    for (const int count : aCounts)
        text += (text.empty() ? "" : " ") + std::to_string(count);
    return text;
}

} // namespace

TEST_CASE("each wake reads all that the socket holds, and the reply is stamped when it is read") {
    REQUIRE(CThreadManager::Instance());
    const struct {
        const char* name;
        int backlog;
        std::vector<CScriptedSocket::Arrival> arrivals;
        std::optional<int> delay;
        std::vector<int> readsPerWake;
    } cases[] = {
        {"a reply alone", 0, {{30, 0, true}}, 31, {1}},
        // None of it is read after the request.
        {"a backlog of the pause", 1000, {{30, 0, true}}, 31, {1}},
        // The reply comes while the wake is still reading the burst, and waits behind it.
        {"a burst ahead of the reply", 0, {{10, 200, false}, {50, 0, true}}, 211, {201}},
        {"a burst and no reply", 0, {{10, 500, false}}, std::nullopt, {500}},
    };
    for (const auto& row : cases) {
        test::CheckRow(row.name, [&] {
            auto owned = std::make_unique<CScriptedSocket>(row.backlog, row.arrivals);
            CScriptedSocket& socket = *owned;
            CPing ping("127.0.0.1", std::move(owned));
            REQUIRE(ping.Init() == 1);
            PingResult result;
            const int answer = ping.PingCore(ping.GetAddress(), &result);
            CHECK(answer == row.delay.has_value());
            if (answer && row.delay)
                CHECK(result.rttMs == *row.delay);
            CHECK(Joined(socket.readsPerWake) == Joined(row.readsPerWake));
        });
    }
}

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
