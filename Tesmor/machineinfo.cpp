#include "Tesmor/machineinfo.h"

#include "Tesmor/handle.h"
#include "Tesmor/util.h"

#include <cpuid.h>

#include <cstring>

namespace {

constexpr char kOldWindows[] = "Windows Old version like 95";
constexpr DWORD kFirstWindows11Build = 22000;
constexpr unsigned kFirstBrandLeaf = 0x80000002;
constexpr int kMebibyteShift = 20;

const char* NameArchitecture(WORD aArchitecture) {
    switch (aArchitecture) {
    case PROCESSOR_ARCHITECTURE_IA64:
        return " IA64";
    case PROCESSOR_ARCHITECTURE_ALPHA64:
    case PROCESSOR_ARCHITECTURE_AMD64:
        return " X64";
    default:
        return " X86";
    }
}

std::string NameVersion5(DWORD aMinor, WORD aArchitecture) {
    switch (aMinor) {
    case 0:
        return "Windows 2000";
    case 1:
        return "Windows XP";
    case 2:
        return std::string("Windows 2003") + NameArchitecture(aArchitecture);
    default:
        return kOldWindows;
    }
}

std::string NameVersion6(DWORD aMinor, WORD aArchitecture) {
    const bool itanium = aArchitecture == PROCESSOR_ARCHITECTURE_IA64;
    switch (aMinor) {
    case 0:
        return itanium ? "windows vista" : "Vista";
    case 1:
        return itanium ? "windows 7" : "Windows 7";
    case 2:
        return "Windows 8";
    case 3:
        return "Windows 8.1";
    default:
        return "Windows 10";
    }
}

// From Windows 8.1 on, GetVersionEx tells a program only of the versions that its manifest lists.
bool ReadWindowsVersion(OSVERSIONINFOW& aVersion) {
    aVersion.dwOSVersionInfoSize = sizeof(aVersion);
    const auto getTrueVersion =
        GetModuleFunction<LONG(WINAPI*)(OSVERSIONINFOW*)>(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion");
    return (getTrueVersion && getTrueVersion(&aVersion) == 0) || GetVersionExW(&aVersion);
}

std::string GetOsName() {
    OSVERSIONINFOW version{};
    if (!ReadWindowsVersion(version))
        return "windows old version like 95";

    const auto getNativeInfo = GetModuleFunction<void(WINAPI*)(SYSTEM_INFO*)>(
        GetModuleHandleW(L"kernel32.dll"), "GetNativeSystemInfo");
    SYSTEM_INFO system;
    if (version.dwMajorVersion >= 6 && getNativeInfo)
        getNativeInfo(&system);
    else
        GetSystemInfo(&system);
    return NameWindowsVersion(version, system.wProcessorArchitecture);
}

std::string GetProcessorBrand() {
    unsigned words[3][4] = {};
    unsigned leaf = kFirstBrandLeaf;
    for (auto& part : words)
        __get_cpuid(leaf++, &part[0], &part[1], &part[2], &part[3]);
    char brand[sizeof(words) + 1] = {};
    std::memcpy(brand, words, sizeof(words));
    return brand;
}

} // namespace

std::string NameWindowsVersion(const OSVERSIONINFOW& aVersion, WORD aArchitecture) {
    const DWORD major = aVersion.dwMajorVersion;
    if (aVersion.dwPlatformId != VER_PLATFORM_WIN32_NT)
        return kOldWindows;
    if (major < 5)
        return "Windows NT";
    if (major == 5)
        return NameVersion5(aVersion.dwMinorVersion, aArchitecture);
    if (major == 6)
        return NameVersion6(aVersion.dwMinorVersion, aArchitecture) + NameArchitecture(aArchitecture);

    // Windows 11 still calls itself version 10.
    const DWORD number = major == 10 && aVersion.dwBuildNumber >= kFirstWindows11Build ? 11 : major;
    return "Windows " + std::to_string(number) + NameArchitecture(aArchitecture);
}

void CUtilAPI::GetMachineInfo(CStringWrapper& aProcessorName, CStringWrapper& aOsName,
                              unsigned long& aTotalMemory, unsigned long& aAvailableMemory) {
    aOsName = GetOsName();
    aProcessorName = GetProcessorBrand();

    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof(memory);
    GlobalMemoryStatusEx(&memory);
    aTotalMemory = static_cast<unsigned long>(memory.ullTotalPhys >> kMebibyteShift);
    aAvailableMemory = static_cast<unsigned long>(memory.ullAvailPhys >> kMebibyteShift);
}
