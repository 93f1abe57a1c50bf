#pragma once

#include "Tesmor/export.h"

#include <cstdint>
#include <type_traits>

// A span of time, or a moment on the monotonic clock. The microseconds always lie within one second and never
// have the opposite sign of the seconds: -1.5 s is {-1, -500000}.
class TESMOR_API CTimeValueWrapper {
public:
    static const CTimeValueWrapper s_zero;

    // Stands for "no limit" in waits and timers.
    static const CTimeValueWrapper s_max;

    constexpr CTimeValueWrapper() = default;
    constexpr explicit CTimeValueWrapper(std::int64_t aSec) : m_sec(aSec) {}
    constexpr CTimeValueWrapper(std::int64_t aSec, std::int32_t aUsec) : m_sec(aSec), m_usec(aUsec) {
        Normalize();
    }

    // A template, so that an int argument means whole seconds and is not ambiguous.
    template <class Real, std::enable_if_t<std::is_floating_point_v<Real>, int> = 0>
    constexpr explicit CTimeValueWrapper(Real aSec)
        : CTimeValueWrapper(static_cast<std::int32_t>(aSec),
                            static_cast<std::int32_t>((aSec - static_cast<std::int32_t>(aSec)) * 1000000.0)) {
    }

    static constexpr CTimeValueWrapper FromMsec(std::int64_t aMsec) {
        return {aMsec / 1000, static_cast<std::int32_t>(aMsec % 1000 * 1000)};
    }

    // The monotonic clock, in steps of milliseconds. It starts near the machine's uptime, never goes back and
    // ignores the wall clock. Any thread may call it.
    static CTimeValueWrapper GetTimeOfDay();

    constexpr std::int64_t GetSec() const { return m_sec; }
    constexpr std::int32_t GetUsec() const { return m_usec; }
    constexpr std::int64_t GetTotalInMsec() const { return m_sec * 1000 + m_usec / 1000; }

private:
    static constexpr std::int32_t kUsecPerSec = 1000000;

    constexpr void Normalize() {
        m_sec += m_usec / kUsecPerSec;
        m_usec %= kUsecPerSec;
        if (m_sec > 0 && m_usec < 0) {
            --m_sec;
            m_usec += kUsecPerSec;
        } else if (m_sec < 0 && m_usec > 0) {
            ++m_sec;
            m_usec -= kUsecPerSec;
        }
    }

    std::int64_t m_sec = 0;
    std::int32_t m_usec = 0;
};

TESMOR_API int operator==(const CTimeValueWrapper& aLeft, const CTimeValueWrapper& aRight);
TESMOR_API int operator!=(const CTimeValueWrapper& aLeft, const CTimeValueWrapper& aRight);
TESMOR_API int operator<(const CTimeValueWrapper& aLeft, const CTimeValueWrapper& aRight);
TESMOR_API int operator>(const CTimeValueWrapper& aLeft, const CTimeValueWrapper& aRight);
TESMOR_API int operator<=(const CTimeValueWrapper& aLeft, const CTimeValueWrapper& aRight);
TESMOR_API int operator>=(const CTimeValueWrapper& aLeft, const CTimeValueWrapper& aRight);
TESMOR_API CTimeValueWrapper operator+(const CTimeValueWrapper& aLeft, const CTimeValueWrapper& aRight);
TESMOR_API CTimeValueWrapper operator-(const CTimeValueWrapper& aLeft, const CTimeValueWrapper& aRight);

extern "C" {

// The clock's milliseconds since the last ResetTickCountBase, cut to 32 bits.
TESMOR_API unsigned long get_tick_count();

// Called once at start-up, before other threads run.
TESMOR_API void ResetTickCountBase();
}
