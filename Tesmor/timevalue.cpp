#include "Tesmor/timevalue.h"

#include "Tesmor/log.h"
#include "Tesmor/monotonicclock.h"
#include "Tesmor/platform.h"

namespace {

CMonotonicClock s_clock;
std::atomic<std::int64_t> s_process_tick{0};

} // namespace

const CTimeValueWrapper CTimeValueWrapper::s_zero;
const CTimeValueWrapper CTimeValueWrapper::s_max(INT32_MAX, kUsecPerSec - 1);

CTimeValueWrapper CTimeValueWrapper::GetTimeOfDay() {
    return FromMsec(s_clock.Now(GetTickCount));
}

int operator==(const CTimeValueWrapper& aLeft, const CTimeValueWrapper& aRight) {
    return aLeft.GetSec() == aRight.GetSec() && aLeft.GetUsec() == aRight.GetUsec();
}

int operator!=(const CTimeValueWrapper& aLeft, const CTimeValueWrapper& aRight) {
    return !(aLeft == aRight);
}

int operator<(const CTimeValueWrapper& aLeft, const CTimeValueWrapper& aRight) {
    return aLeft.GetSec() != aRight.GetSec() ? aLeft.GetSec() < aRight.GetSec()
                                             : aLeft.GetUsec() < aRight.GetUsec();
}

int operator>(const CTimeValueWrapper& aLeft, const CTimeValueWrapper& aRight) {
    return aRight < aLeft;
}

int operator<=(const CTimeValueWrapper& aLeft, const CTimeValueWrapper& aRight) {
    return !(aRight < aLeft);
}

int operator>=(const CTimeValueWrapper& aLeft, const CTimeValueWrapper& aRight) {
    return !(aLeft < aRight);
}

CTimeValueWrapper operator+(const CTimeValueWrapper& aLeft, const CTimeValueWrapper& aRight) {
    return {aLeft.GetSec() + aRight.GetSec(), aLeft.GetUsec() + aRight.GetUsec()};
}

CTimeValueWrapper operator-(const CTimeValueWrapper& aLeft, const CTimeValueWrapper& aRight) {
    return {aLeft.GetSec() - aRight.GetSec(), aLeft.GetUsec() - aRight.GetUsec()};
}

unsigned long get_tick_count() {
    return static_cast<unsigned long>(CTimeValueWrapper::GetTimeOfDay().GetTotalInMsec() - s_process_tick);
}

void ResetTickCountBase() {
    s_process_tick = CTimeValueWrapper::GetTimeOfDay().GetTotalInMsec();
    LOG_TRACE(LOG_INFO, "ResetTickCountBase, s_process_tick=" << s_process_tick.load());
}
