#include "app/detect/cpuinfohandler.h"

#include "Tesmor/log.h"
#include "Tesmor/text.h"
#include "app/detect/processlist.h"

#include <cpuid.h>
#include <winternl.h>

#include <bitset>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kSampleCount = 5;
constexpr DWORD kPauseMs = 1000;
constexpr unsigned kFirstBrandLeaf = 0x80000002;
constexpr unsigned kBrandLeaves = 3;

// The leading members of two kinds of system information, in the sizes that every version of Windows accepts.
struct TimeOfDayInformation {
    uint64_t bootTime;
    uint64_t currentTime;
    char rest[16];
};

struct PerformanceInformation {
    uint64_t idleTime;
    char rest[304];
};

// A running conferencing client. The handle is empty when it could not be opened.
struct ProcessCpuEntry {
    CKernelHandle hProcess;
    CProcessLoad load;
};

std::optional<std::vector<ProcessCpuEntry>> OpenClientProcesses() {
    const auto ids = FindProcesses({L"dovrak.exe", L"sembrol.exe", L"quillan.exe", L"frennic.exe"});
    if (!ids)
        return std::nullopt;
    std::vector<ProcessCpuEntry> clients;
    for (const DWORD id : *ids)
        clients.push_back({CKernelHandle(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, id)), {}});
    return clients;
}

uint64_t ToUnits(const FILETIME& aTime) {
    return uint64_t{aTime.dwHighDateTime} << 32 | aTime.dwLowDateTime;
}

// The share of the whole machine that the clients have had since the last call, in percent.
int SampleProcesses(std::vector<ProcessCpuEntry>& aClients, int aLogicalProcessors) {
    constexpr uint64_t kUnitsPerMs = 10000;
    int percent = 0;
    for (ProcessCpuEntry& client : aClients) {
        FILETIME created, exited, kernel, user;
        if (GetProcessTimes(client.hProcess.Get(), &created, &exited, &kernel, &user)) {
            const uint64_t cpuMs = (ToUnits(kernel) + ToUnits(user)) / kUnitsPerMs;
            percent += client.load.Sample(cpuMs, GetTickCount(), aLogicalProcessors);
        }
    }
    return percent;
}

} // namespace

CCpuInfoHandler::CCpuInfoHandler()
    : m_hWaitEvent(CreateEventW(nullptr, TRUE, FALSE, L"KLORB_CpuTimeWaitEvent")),
      m_pfnGetLogicalProcessorInformation(GetModuleFunction<decltype(m_pfnGetLogicalProcessorInformation)>(
          GetModuleHandleW(L"kernel32"), "GetLogicalProcessorInformation")),
      m_pfnNtQuerySystemInformation(GetModuleFunction<decltype(m_pfnNtQuerySystemInformation)>(
          GetModuleHandleW(L"ntdll"), "NtQuerySystemInformation")) {
    // The check of the last run, which still lives, has the event of this name too, and may have been
    // interrupted.
    ResetEvent(m_hWaitEvent.Get());
    if (!m_pfnGetLogicalProcessorInformation)
        LOG_TRACE_THIS(LOG_INFO, "GetLogicalProcessorInformation FAILED");
    if (!m_pfnNtQuerySystemInformation)
        LOG_TRACE_THIS(LOG_INFO, "NtQuerySystemInformation FAILED");
}

int CCpuInfoHandler::DoDetect() {
    LOG_TRACE_THIS(LOG_INFO, "CCpuInfoHandler::DoDetect");
    if (!WMIGetProcessorInfo()) {
        GetCpuBrand();
        Processor();
        MeasureClock();
    }
    GetFileTime();
    return 1;
}

void CCpuInfoHandler::Interrupt() {
    SetEvent(m_hWaitEvent.Get());
}

bool CCpuInfoHandler::PauseOneSecond() {
    return WaitForSingleObject(m_hWaitEvent.Get(), kPauseMs) == WAIT_TIMEOUT;
}

bool CCpuInfoHandler::WMIGetProcessorInfo() {
    WmiItems items;
    return theWmiInfo.GetMutilpleItemInfo(
               L"Win32_Processor",
               {L"Caption", L"Name", L"NumberOfCores", L"NumberOfLogicalProcessors", L"MaxClockSpeed",
                L"CurrentClockSpeed"},
               items) &&
           ReadProcessorItems(items);
}

bool CCpuInfoHandler::ReadProcessorItems(const WmiItems& aItems) {
    enum { kCaption, kName, kCores, kLogicalProcessors, kMaxClockMhz, kCurrentClockMhz, kCount };
    if (aItems.empty())
        return true;
    const std::vector<std::wstring>& values = aItems.begin()->second;
    if (values.size() != kCount)
        return false;
    m_strCpuName = values[kName];
    m_nCores = _wtoi(values[kCores].c_str());
    m_nLogicalProcessors = _wtoi(values[kLogicalProcessors].c_str());
    m_ullClockHz = static_cast<uint64_t>(_wtoi64(values[kMaxClockMhz].c_str())) * 1000000;
    // Windows XP before SP3 knows neither count.
    if (m_nCores == 0)
        CountProcessors();
    return true;
}

void CCpuInfoHandler::CountProcessors() {
    m_nCores = m_nLogicalProcessors = 0;
    Processor();
    if (m_nCores > 0)
        return;
    // Without the records of the cores, each logical processor counts as one.
    SYSTEM_INFO system = {};
    GetNativeSystemInfo(&system);
    m_nCores = m_nLogicalProcessors = static_cast<int>(system.dwNumberOfProcessors);
}

void CCpuInfoHandler::GetCpuBrand() {
    // A leaf that the processor lacks stays zero, as does the row that ends the text.
    unsigned brand[kBrandLeaves + 1][4] = {};
    for (unsigned i = 0; i < kBrandLeaves; ++i)
        __get_cpuid(kFirstBrandLeaf + i, &brand[i][0], &brand[i][1], &brand[i][2], &brand[i][3]);
    m_strCpuName = AnsiToWide(reinterpret_cast<const char*>(brand));
}

void CCpuInfoHandler::Processor() {
    if (!m_pfnGetLogicalProcessorInformation)
        return;
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records;
    DWORD length = 0;
    while (!m_pfnGetLogicalProcessorInformation(records.data(), &length)) {
        if (const DWORD error = GetLastError(); error != ERROR_INSUFFICIENT_BUFFER) {
            LOG_TRACE_THIS(LOG_INFO, "CCpuInfoHandler::Monitor : glpi() ERR = " << error);
            return;
        }
        records.resize(length / sizeof(records[0]) + 1);
    }
    records.resize(length / sizeof(records[0]));

    for (const auto& record : records) {
        if (record.Relationship > RelationProcessorPackage) {
            LOG_TRACE_THIS(LOG_INFO, "Unsupported LOGICAL_PROCESSOR_RELATIONSHIP value");
        } else if (record.Relationship == RelationProcessorCore) {
            ++m_nCores;
            m_nLogicalProcessors += static_cast<int>(std::bitset<64>(record.ProcessorMask).count());
        }
    }
}

void CCpuInfoHandler::MeasureClock() {
    LARGE_INTEGER frequency, start, end;
    if (!QueryPerformanceFrequency(&frequency) || !QueryPerformanceCounter(&start))
        return;
    const uint64_t firstCycle = __builtin_ia32_rdtsc();
    PauseOneSecond();
    QueryPerformanceCounter(&end);
    const uint64_t cycles = __builtin_ia32_rdtsc() - firstCycle;
    if (end.QuadPart <= start.QuadPart)
        return;
    // Where the performance counter runs at the processor's clock, cycles times frequency can exceed 64 bits.
    m_ullClockHz = static_cast<uint64_t>(static_cast<long double>(cycles) * frequency.QuadPart /
                                         (end.QuadPart - start.QuadPart));
}

void CCpuInfoHandler::GetFileTime() {
    auto clients = OpenClientProcesses();
    if (!clients)
        return;

    // The first readings are only what the next ones are compared with.
    CMachineLoad machine;
    SampleProcesses(*clients, m_nLogicalProcessors);
    SampleTotalUsage(machine);

    LowestLoad lowest;
    for (int i = 0; i < kSampleCount && PauseOneSecond(); ++i) {
        const int clientsShare = SampleProcesses(*clients, m_nLogicalProcessors);
        if (const std::optional<int> total = SampleTotalUsage(machine)) {
            LOG_TRACE_THIS(LOG_INFO, "CPU " << *total << "%");
            lowest.Add(*total, clientsShare);
            LOG_TRACE_THIS(LOG_INFO, "No Talvex CPU " << lowest.other << "%");
        }
    }
    m_nMinTotalUsage = lowest.total;
    m_nMinOtherUsage = lowest.other;
}

std::optional<int> CCpuInfoHandler::SampleTotalUsage(CMachineLoad& aLoad) const {
    const auto query = [this](SYSTEM_INFORMATION_CLASS aClass, auto& aInformation) {
        return m_pfnNtQuerySystemInformation(aClass, &aInformation, sizeof(aInformation), nullptr) == 0;
    };
    SYSTEM_BASIC_INFORMATION basic{};
    TimeOfDayInformation time{};
    PerformanceInformation performance{};
    if (!m_pfnNtQuerySystemInformation || !query(SystemBasicInformation, basic) ||
        !query(SystemTimeOfDayInformation, time) || !query(SystemPerformanceInformation, performance))
        return -1;
    return aLoad.Sample(performance.idleTime, time.currentTime, static_cast<BYTE>(basic.NumberOfProcessors));
}
