#include "Tesmor/timevalue.h"

#include "Tesmor/monotonicclock.h"
#include "Tesmor/relativetimestamp.h"
#include "tests/support/testing.h"

#include <utility>
#include <vector>

TEST_CASE("time values are normalised") {
    using Time = CTimeValueWrapper;
    const struct {
        Time value;
        long long sec;
        int usec;
    } cases[] = {
        {Time(1, -1), 0, 999999},
        {Time(-1, 1), 0, -999999},
        {Time(0, -5), 0, -5},
        {Time(2, 3500000), 5, 500000},
        {Time(1, -3500000), -2, -500000},
        {Time(1.25), 1, 250000},
        {Time(-0.5), 0, -500000},
        {Time::FromMsec(-1500), -1, -500000},
        {Time(1) - Time(1, 1), 0, -1},
        {Time::s_max + Time(0, 1), 2147483648, 0},
    };
    for (const auto& c : cases) {
        CHECK(c.value.GetSec() == c.sec);
        CHECK(c.value.GetUsec() == c.usec);
    }
}

TEST_CASE("time values compare in the order of time") {
    const CTimeValueWrapper rising[] = {{-1, -1},    {-1, 0}, {0, -1}, CTimeValueWrapper::s_zero,
                                        {0, 999999}, {5, 0},  {5, 1},  CTimeValueWrapper::s_max};
    for (const auto& a : rising) {
        for (const auto& b : rising) {
            CHECK(std::vector<int>{a == b, a != b, (a < b), (a > b), a <= b, a >= b} ==
                  std::vector<int>{&a == &b, &a != &b, (&a < &b), (&a > &b), &a <= &b, &a >= &b});
        }
    }
}

TEST_CASE("the clock counts each wrap of the tick count once") {
    CMonotonicClock clock;
    const auto readAt = [&](std::uint32_t aTick) { return clock.Now([=] { return aTick; }); };

    // Stands for a thread that has read the first tick when another reads a later one and finishes first.
    const auto readOvertaken = [&](std::uint32_t aFirst, std::uint32_t aLater) {
        bool overtaken = false;
        return clock.Now([&] {
            if (std::exchange(overtaken, true))
                return aLater;
            readAt(aLater);
            return aFirst;
        });
    };

    CHECK(readAt(1000) == 1000);
    CHECK(readOvertaken(1001, 1002) == 1002);
    CHECK(readAt(0xfffffff0) == 0xfffffff0);
    CHECK(readOvertaken(5, 6) == 0x100000006);
    CHECK(readAt(7) == 0x100000007);
}

TEST_CASE("the tick count and the relative stamp run on from where they were set") {
    const DWORD start = GetTickCount();
    ResetTickCountBase();
    CRelativeTimeStamp::Instance()->SetRootTimestamp(5000);
    REQUIRE(test::WaitUntil([] {
        return get_tick_count() >= 50 && CRelativeTimeStamp::Instance()->GetRelativeTimeStamp() >= 5050;
    }));

    const DWORD ticks = get_tick_count();
    const DWORD stamp = CRelativeTimeStamp::Instance()->GetRelativeTimeStamp();
    const DWORD elapsed = GetTickCount() - start;
    CHECK(ticks <= elapsed);
    CHECK(stamp - 5000 <= elapsed);
    CRelativeTimeStamp::DestroyInstance();
}
