#pragma once

class CCpuInfoHandler;
class CIPSiteHandler;
class CMemoryInfoHandler;

// Levels: 3 good, 2 fair, 1 poor, 0 below the minimum. No check gives 0.
int GetCpuLevel(const CCpuInfoHandler* aCpu);
int GetMemoryLevel(const CMemoryInfoHandler* aMemory);

// aReachable: the service named both an address and a region. aCarrierOk: the last field of the region is one
// of the three national carriers. Answers 0, and writes neither, when there is no check; otherwise 1.
int GetIPSiteResult(const CIPSiteHandler* aSite, int& aCarrierOk, int& aReachable);

// Rounds to single precision for certain; a cast may keep the excess precision of the x87 registers.
inline double RoundToSingle(double aValue) {
    const volatile float single = static_cast<float>(aValue);
    return single;
}
