#include "app/detect/systeminfohandler.h"

#include "Tesmor/log.h"

#include <cstdlib>
#include <vector>

namespace {

struct KnownSystem {
    int major;
    int minor;
    // Null when the two numbers say enough.
    bool (*applies)(const SystemVersion&);
    const wchar_t* name;
    bool win7OrLater;
};

bool IsWorkstation(const SystemVersion& aVersion) {
    return aVersion.workstation;
}

bool IsAmd64Workstation(const SystemVersion& aVersion) {
    return aVersion.workstation && aVersion.amd64;
}

bool IsServerR2(const SystemVersion& aVersion) {
    return aVersion.serverR2;
}

template <DWORD kPlatform>
bool IsPlatform(const SystemVersion& aVersion) {
    return aVersion.platform == kPlatform;
}

// The first row that matches holds.
constexpr KnownSystem kKnownSystems[] = {
    {4, 0, IsPlatform<VER_PLATFORM_WIN32_NT>, L"Microsoft Windows NT 4.0", false},
    {4, 0, IsPlatform<VER_PLATFORM_WIN32_WINDOWS>, L"Microsoft Windows 95", false},
    {4, 10, nullptr, L"Microsoft Windows 98", false},
    {4, 90, nullptr, L"Microsoft Windows Me", false},
    {5, 0, nullptr, L"Microsoft Windows 2000", false},
    {5, 1, nullptr, L"Microsoft Windows XP", false},
    {5, 2, IsAmd64Workstation, L"Microsoft Windows XP Professional x64 Edition", false},
    {5, 2, IsServerR2, L"Microsoft Windows Server 2003 R2", false},
    {5, 2, nullptr, L"Microsoft Windows Server 2003", false},
    {6, 0, IsWorkstation, L"Microsoft Windows Vista", false},
    {6, 0, nullptr, L"Microsoft Windows Server 2008", false},
    {6, 1, IsWorkstation, L"Microsoft Windows 7", true},
    {6, 1, nullptr, L"Microsoft Windows Server 2008 R2", false},
    {6, 2, IsWorkstation, L"Windows 8", true},
    {6, 2, nullptr, L"Windows Server 2012", false},
    {6, 3, IsWorkstation, L"Windows 8.1", true},
    {6, 3, nullptr, L"Windows Server 2012 R2", false},
    {10, 0, IsWorkstation, L"Windows 10", true},
    {10, 0, nullptr, L"Windows Server 2016", false},
};

// "Unknown operating system".
constexpr wchar_t kUnknownSystem[] = L"未知操作系统";

} // namespace

int CSystemInfoHandler::DoDetect() {
    LOG_TRACE_THIS(LOG_INFO, "CSystemInfoHandler::DoDetect");
    return WMIGetSystemInfo() || GetSystemVersionInfo();
}

bool CSystemInfoHandler::WMIGetSystemInfo() {
    WmiItems items;
    return theWmiInfo.GetMutilpleItemInfo(
               L"Win32_OperatingSystem",
               {L"Caption", L"Version", L"BuildType", L"Description", L"ProductType"}, items) &&
           ReadSystemItems(items);
}

bool CSystemInfoHandler::ReadSystemItems(const WmiItems& aItems) {
    enum { kCaption, kVersion, kBuildType, kDescription, kProductType, kCount };
    if (aItems.empty())
        return true;
    const std::vector<std::wstring>& values = aItems.begin()->second;
    if (values.size() != kCount)
        return false;
    m_strOSName = values[kCaption];

    // The version reads "major.minor.build".
    const std::wstring& version = values[kVersion];
    const size_t dot = version.find(L'.', 1);
    if (dot == std::wstring::npos || version.find(L'.', dot + 1) == std::wstring::npos)
        return false;
    m_dwMajorVersion = _wtoi(version.c_str());
    m_dwMinorVersion = _wtoi(version.c_str() + dot + 1);
    m_bWin7OrLater = m_dwMajorVersion > 6 || (m_dwMajorVersion == 6 && m_dwMinorVersion != 0);
    return true;
}

bool CSystemInfoHandler::GetSystemVersionInfo() {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)))
        return false;
    // GetSystemInfo would tell a 32-bit process on a 64-bit system of an x86 processor.
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);

    SystemVersion version;
    version.major = static_cast<int>(info.dwMajorVersion);
    version.minor = static_cast<int>(info.dwMinorVersion);
    version.platform = info.dwPlatformId;
    version.workstation = info.wProductType == VER_NT_WORKSTATION;
    version.amd64 = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
    version.serverR2 = GetSystemMetrics(SM_SERVERR2) != 0;
    ReadSystemVersion(version);
    LOG_TRACE_THIS(LOG_INFO, "version " << version.major << "." << version.minor << ", " << m_strOSName);
    return true;
}

void CSystemInfoHandler::ReadSystemVersion(const SystemVersion& aVersion) {
    m_dwMajorVersion = aVersion.major;
    m_dwMinorVersion = aVersion.minor;
    m_strOSName = kUnknownSystem;
    for (const KnownSystem& known : kKnownSystems) {
        if (known.major != aVersion.major)
            continue;
        if (known.minor == aVersion.minor && (!known.applies || known.applies(aVersion))) {
            m_strOSName = known.name;
            m_bWin7OrLater = known.win7OrLater;
            return;
        }
        // An unlisted release of a known family has no name.
        m_strOSName.clear();
    }
}
