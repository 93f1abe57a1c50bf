/*
 * Turns the figures of the checks into levels from 0 to 3 and, for the address check, into two
 * flags. A level is the number of thresholds that a value reaches. The processor gets the lowest
 * of its three levels, so a fast clock cannot make up for too few threads.
 */
#include "app/detect/evaluators.h"

#include "app/detect/cpuinfohandler.h"
#include "app/detect/ipsitehandler.h"
#include "app/detect/memoryinfohandler.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

// The least values of the levels 1, 2 and 3.
using Thresholds = double[3];
constexpr Thresholds kClockGigahertz = {1.29, 1.59, 2.0};
constexpr Thresholds kCapacityGigahertz = {6, 9, 14.4};
constexpr Thresholds kMemoryMegabytes = {2000, 4000, 8000};

// Telecom, unicom and mobile.
constexpr std::wstring_view kNationalCarriers[] = {L"电信", L"联通", L"移动"};

// The value is rated in single precision and the thresholds stay in double: 14.4 falls short of 14.4.
int Rate(double aValue, const Thresholds& aThresholds) {
    const double value = RoundToSingle(aValue);
    // The thresholds rise, so the count of those reached is the level: 1.7 GHz reaches 1.29 and
    // 1.59 and gives 2.
    return static_cast<int>(std::count_if(std::begin(aThresholds), std::end(aThresholds),
                                          [value](double aLeast) { return value >= aLeast; }));
}

// Two cores with four threads and four cores without hyper-threading both give 2.
int GetThreadLevel(int aCores, int aLogicalProcessors) {
    if (aCores >= 4 && aLogicalProcessors >= 8)
        return 3;
    if (aLogicalProcessors >= 4)
        return 2;
    return aLogicalProcessors >= 2 ? 1 : 0;
}

} // namespace

int GetCpuLevel(const CCpuInfoHandler* aCpu) {
    // The number of cores is a divisor below, so zero has to leave here.
    if (!aCpu || aCpu->m_nCores == 0)
        return 0;
    const double cores = aCpu->m_nCores;
    const double clockHz = static_cast<double>(aCpu->m_ullClockHz);
    // Each hyper-thread counts as half a core.
    const double factor = RoundToSingle(1 + 0.5 * (aCpu->m_nLogicalProcessors - cores) / cores);
    // With 4 cores, 8 threads and 2.4 GHz the factor is 1.5 and the capacity 14.4 GHz, which rates
    // 2 after rounding; clock and threads rate 3, so the processor gets 2.
    const double capacityHz = std::trunc(factor * (cores * clockHz));
    return std::min({Rate(clockHz / 1e9, kClockGigahertz),
                     GetThreadLevel(aCpu->m_nCores, aCpu->m_nLogicalProcessors),
                     Rate(capacityHz / 1e9, kCapacityGigahertz)});
}

int GetMemoryLevel(const CMemoryInfoHandler* aMemory) {
    // These are decimal megabytes: 4 GiB are about 4295 of them and reach 4000.
    return aMemory ? Rate(static_cast<double>(aMemory->m_ullTotalPhys) / 1e6, kMemoryMegabytes) : 0;
}

int GetIPSiteResult(const CIPSiteHandler* aSite, int& aCarrierOk, int& aReachable) {
    if (!aSite)
        return 0;
    const auto& regions = aSite->m_regions;
    aReachable = !aSite->m_strClientIp.empty() && !regions.empty();
    // The last field can be read only when there is one, so the empty list is ruled out first.
    aCarrierOk = !regions.empty() &&
                 std::count(std::begin(kNationalCarriers), std::end(kNationalCarriers), regions.back()) > 0;
    return 1;
}
