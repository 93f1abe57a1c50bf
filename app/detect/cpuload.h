#pragma once

#include <cstdint>
#include <optional>

// The arithmetic of the processor check: readings of the system's counters in, percentages out.

// One process's share of the whole machine between two readings.
class CProcessLoad {
public:
    // Takes the process's kernel plus user time and the tick count, both in milliseconds. When no tick has
    // passed since the last reading, the last share stands.
    int Sample(uint64_t aCpuMs, uint32_t aTick, int aLogicalProcessors);

private:
    uint64_t m_lastCpuMs = 0;
    uint32_t m_lastTick = 0;
    int m_percent = 0;
};

// The load of the whole machine between two readings.
class CMachineLoad {
public:
    // Takes the idle time summed over all processors and the system time, in the same unit. The first reading
    // answers 0, and one at the same time as the last answers nothing.
    std::optional<int> Sample(uint64_t aIdleTime, uint64_t aSystemTime, int aProcessors);

private:
    uint64_t m_oldIdleTime = 0;
    uint64_t m_oldSystemTime = 0;
};

// The lowest loads of a series of samples: of the whole machine, and of everything but the clients.
struct LowestLoad {
    int total = 100;
    int other = 100;

    void Add(int aTotal, int aClients);
};
