#pragma once

#include "Tesmor/handle.h"
#include "app/detect/cpuload.h"
#include "app/detect/detecthandler.h"
#include "app/detect/wmiinfo.h"

#include <cstdint>
#include <optional>
#include <string>

// Finds out what processor the computer has, and samples its load five times, one second apart.
class CCpuInfoHandler : public IDetectHandler {
public:
    CCpuInfoHandler();

    int GetType() const override { return DETECT_CPU; }
    int DoDetect() override;

    // Cuts the sampling short, from any thread. For the end of the program: a cancel lets the check complete.
    void Interrupt();

    // Takes the facts from the instances of Win32_Processor, and the counts from the system when they have
    // none. False when they have the wrong shape.
    bool ReadProcessorItems(const WmiItems& aItems);

    int m_nCores = 0;
    int m_nLogicalProcessors = 0;
    std::wstring m_strCpuName;
    uint64_t m_ullClockHz = 0;
    // The lowest load in percent of the whole machine (-1 when the system won't tell), and of everything but
    // the conferencing clients.
    int m_nMinTotalUsage = 0;
    int m_nMinOtherUsage = 0;

private:
    bool WMIGetProcessorInfo();
    void GetCpuBrand();
    void Processor();
    void CountProcessors();
    void MeasureClock();
    void GetFileTime();
    std::optional<int> SampleTotalUsage(CMachineLoad& aLoad) const;
    bool PauseOneSecond();

    CKernelHandle m_hWaitEvent;
    BOOL(WINAPI* m_pfnGetLogicalProcessorInformation)
    (SYSTEM_LOGICAL_PROCESSOR_INFORMATION*, DWORD*) = nullptr;
    LONG(WINAPI* m_pfnNtQuerySystemInformation)(int, void*, ULONG, ULONG*) = nullptr;
};
