#pragma once

#include <atomic>
#include <cstdint>

// Widens a 32-bit millisecond count, which wraps every 49 days, to 64 bits. Any number of threads may read at
// once, without a lock; it must be read at least once between two wraps.
class CMonotonicClock {
public:
    template <class ReadTick>
    std::uint64_t Now(ReadTick aReadTick) {
        // The tick is read after the last time, and the pair counts only if nobody stored a time in between.
        // A smaller tick is therefore always a wrap, and never a thread that was overtaken.
        std::uint64_t last = m_last;
        for (;;) {
            const std::uint32_t elapsed = aReadTick() - static_cast<std::uint32_t>(last);
            if (elapsed == 0 || m_last.compare_exchange_weak(last, last + elapsed))
                return last + elapsed;
        }
    }

private:
    std::atomic<std::uint64_t> m_last{0};
};
