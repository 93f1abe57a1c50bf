#include "app/detect/evaluators.h"

#include "app/detect/cpuinfohandler.h"
#include "app/detect/ipsitehandler.h"
#include "app/detect/memoryinfohandler.h"
#include "app/detect/servernethandler.h"
#include "tests/support/testing.h"

TEST_CASE("the processor's level is the lowest of three, rated in single precision") {
    const struct {
        int cores, logical, megahertz, level;
    } cases[] = {
        // The clock.
        {16, 32, 1290, 0},
        {16, 32, 1300, 1},
        {16, 32, 1589, 1},
        {16, 32, 1590, 2},
        {16, 32, 1999, 2},
        {16, 32, 2000, 3},
        // The threads.
        {1, 1, 20000, 0},
        {2, 2, 9000, 1},
        {3, 3, 9000, 1},
        {4, 4, 9000, 2},
        {2, 8, 9000, 2},
        {4, 8, 9000, 3},
        // The capacity.
        {2, 2, 2999, 0},
        {2, 2, 3000, 1},
        {2, 4, 2999, 1},
        {2, 4, 3000, 2},
        {4, 8, 2400, 2},
        {4, 8, 2401, 3},
        // Nothing found.
        {0, 8, 3000, 0},
    };
    for (const auto& c : cases) {
        INFO(c.cores, " cores, ", c.logical, " logical, ", c.megahertz, " MHz");
        CCpuInfoHandler cpu;
        cpu.m_nCores = c.cores;
        cpu.m_nLogicalProcessors = c.logical;
        cpu.m_ullClockHz = c.megahertz * 1000000ull;
        CHECK(GetCpuLevel(&cpu) == c.level);
    }
    CHECK(GetCpuLevel(nullptr) == 0);
}

TEST_CASE("the memory's level counts decimal megabytes in single precision") {
    const struct {
        uint64_t bytes;
        int level;
    } cases[] = {{0, 0},          {1999000000, 0}, {1999999999, 1}, {2000000000, 1}, {3999000000, 1},
                 {4000000000, 2}, {7999000000, 2}, {7999999999, 3}, {1ull << 40, 3}};
    for (const auto& c : cases) {
        CAPTURE(c.bytes);
        CMemoryInfoHandler memory;
        memory.m_ullTotalPhys = c.bytes;
        CHECK(GetMemoryLevel(&memory) == c.level);
    }
    CHECK(GetMemoryLevel(nullptr) == 0);
}

TEST_CASE("a site is reachable with an address and a region, whose last field is the carrier") {
    const struct {
        std::wstring address;
        std::vector<std::wstring> regions;
        int carrierOk, reachable;
    } cases[] = {
        {L"192.0.2.1", {L"", L"电信"}, 1, 1}, {L"192.0.2.1", {L"联通"}, 1, 1},  {L"", {L"移动"}, 1, 0},
        {L"192.0.2.1", {L"电信", L""}, 0, 1}, {L"192.0.2.1", {L"电信 "}, 0, 1}, {L"192.0.2.1", {}, 0, 0},
    };
    int carrierOk = -1, reachable = -1;
    CHECK(GetIPSiteResult(nullptr, carrierOk, reachable) == 0);
    for (const auto& c : cases) {
        CAPTURE(&c - cases);
        CIPSiteHandler site;
        site.m_strClientIp = c.address;
        site.m_regions = c.regions;
        CHECK(GetIPSiteResult(&site, carrierOk, reachable) == 1);
        CHECK(carrierOk == c.carrierOk);
        CHECK(reachable == c.reachable);
    }
}

TEST_CASE("servers are rated against both limits, and the best has the lowest loss before the lowest delay") {
    const struct {
        std::vector<std::pair<int, int>> delayAndLoss;
        bool delayOk, lossOk;
        int good, best;
    } cases[] = {
        {{}, true, true, 0, -1},
        {{{35, 1}, {25, 1}, {30, 1}}, true, true, 3, 1},
        {{{30, 0}, {30, 0}}, true, true, 2, 1},
        {{{36, 0}, {5, 1}}, false, true, 1, 0},
        {{{0, 100}, {20, 2}}, true, false, 0, 1},
        {{{2000, 0}, {2001, 0}}, false, true, 0, 0},
        {{{2001, 0}, {10, 1}}, false, true, 1, -1},
    };
    for (const auto& c : cases) {
        CAPTURE(&c - cases);
        CServerNetHandler check;
        for (const auto& [delay, loss] : c.delayAndLoss)
            check.m_vecServerNetInfo.push_back({L"", "", delay, loss, true});
        CHECK(check.IsAllDelayOk() == c.delayOk);
        CHECK(check.IsAllLossOk() == c.lossOk);
        CHECK(check.GetGoodServerCount() == c.good);
        CHECK(check.GetBestServer() == (c.best < 0 ? nullptr : &check.m_vecServerNetInfo[c.best]));
    }
}
