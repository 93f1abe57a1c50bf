#include "app/detect/servernethandler.h"
#include "bench/measure.h"
#include "tests/app/detect/detectrun.h"

#include <numeric>

namespace bench {
namespace {

constexpr int kDelays[] = {0, 0, 5, 10, 20, 30};
constexpr int kEchoesPerServer = 20;

} // namespace

// How far above the servers' own delay the check reads them, alone and amid other programs' ICMP.
TEST_CASE_FIXTURE(test::CDetectRun, "icmp") {
    std::string responderArguments;
    std::vector<ServerEntry> servers;
    for (size_t i = 0; i < std::size(kDelays); ++i) {
        servers.push_back({L"server", "127.0.1." + std::to_string(i + 1)});
        responderArguments += " " + servers.back().host + "=" + std::to_string(kDelays[i]);
    }
    test::CHostProcess responder("echoresponder.py" + responderArguments);
    REQUIRE(responder.AwaitOutput("ready"));
    const test::CFirewallRule kernelReplies("ip saddr 127.0.1.0/24 icmp type echo-reply ip ttl != 99 drop");

    const auto measure = [&] {
        auto made = std::make_unique<CServerNetHandler>(servers);
        made->m_nPingTimes = kEchoesPerServer;
        const auto& check = Start(std::move(made));
        AwaitEnd();
        REQUIRE(check.m_bDone);
        double excess = 0;
        for (size_t i = 0; i < std::size(kDelays); ++i) {
            CHECK(check.m_vecServerNetInfo[i].nLossPercent == 0);
            excess += check.m_vecServerNetInfo[i].nAvgDelay - kDelays[i];
        }
        return excess / std::size(kDelays);
    };
    const double alone = measure();
    test::WriteFile("flood", "");
    const double flooded = measure();
    Report("ICMP delay above the server's, amid others'", "ms", "alone", {flooded, alone},
           {Target::EXCESS, Target::AT_MOST, 2});
}

} // namespace bench
