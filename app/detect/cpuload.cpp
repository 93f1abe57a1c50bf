#include "app/detect/cpuload.h"

#include <algorithm>

int CProcessLoad::Sample(uint64_t aCpuMs, uint32_t aTick, int aLogicalProcessors) {
    const uint32_t elapsed = aTick - m_lastTick;
    if (elapsed == 0 || aLogicalProcessors == 0)
        return m_percent;
    const int64_t ofOneProcessor = static_cast<int64_t>(aCpuMs - m_lastCpuMs) * 100 / elapsed;
    m_percent = static_cast<int>(ofOneProcessor / aLogicalProcessors);
    m_lastCpuMs = aCpuMs;
    m_lastTick = aTick;
    return m_percent;
}

std::optional<int> CMachineLoad::Sample(uint64_t aIdleTime, uint64_t aSystemTime, int aProcessors) {
    int percent = 0;
    if (m_oldIdleTime != 0) {
        if (aSystemTime == m_oldSystemTime || aProcessors <= 0)
            return std::nullopt;
        const double idleProcessors = static_cast<double>(aIdleTime - m_oldIdleTime) /
                                      static_cast<double>(aSystemTime - m_oldSystemTime);
        // The two counters are read a moment apart, so the idle time can exceed the time that has passed.
        percent = static_cast<int>(std::max(100 - idleProcessors * 100 / aProcessors + 0.5, 0.0));
    }
    m_oldIdleTime = aIdleTime;
    m_oldSystemTime = aSystemTime;
    return percent;
}

void LowestLoad::Add(int aTotal, int aClients) {
    total = std::min(total, aTotal);
    other = std::clamp(aTotal - aClients, 0, other);
}
