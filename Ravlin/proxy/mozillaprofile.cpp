#include "Ravlin/proxy/mozillaprofile.h"

#include "Ravlin/proxy/browserformats.h"
#include "Ravlin/proxy/registryreader.h"
#include "Tesmor/log.h"
#include "Tesmor/readfile.h"

#include <shlobj.h>

#include <utility>

namespace {

constexpr DWORD kProfilesIniSearchSize = 16384;
constexpr DWORD kMaxUserNameSize = 1024;
// Real registry files have some dozens of kilobytes.
constexpr DWORD kMaxRegFileSize = 16 * 1024 * 1024;

std::optional<std::string> GetWindowsFolder() {
    char path[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::nullopt;
    return path;
}

std::optional<std::string> GetApplicationDataFolder() {
    char path[MAX_PATH];
    if (!SHGetSpecialFolderPathA(nullptr, path, CSIDL_APPDATA, FALSE))
        return std::nullopt;
    return path;
}

} // namespace

std::optional<std::string> CMozillaProfile::GetPrefsFilePath() {
    std::optional<std::string> folder;
    if (m_browser == BROWSER_FIREFOX)
        folder = GetFirefoxProfileDirectory();
    else if (OpenNativeRegFile())
        folder = GetCurrentProfileDirectory();
    if (!folder)
        return std::nullopt;
    return *folder + "\\prefs.js";
}

std::optional<std::string> CMozillaProfile::GetNativeRegName(bool aWithFile) const {
    if (m_browser == BROWSER_NETSCAPE4)
        return Get4xNativeRegName();
    auto base = GetApplicationDataFolder();
    if (!base)
        base = GetWindowsFolder();
    if (!base) {
        LOG_TRACE(LOG_ERROR, "CMozillaProfile::GetNativeRegName");
        return std::nullopt;
    }
    return *base + "\\Mozilla" + (aWithFile ? "\\registry.dat" : "");
}

std::optional<std::string> CMozillaProfile::Get4xNativeRegName() const {
    const auto windows = GetWindowsFolder();
    if (!windows) {
        LOG_TRACE(LOG_ERROR, "CMozillaProfile::Get4xNativeRegName");
        return std::nullopt;
    }
    return *windows + "\\nsreg.dat";
}

std::optional<std::string> CMozillaProfile::GetFirefoxProfileDirectory() const {
    const auto base = GetNativeRegName(false);
    if (!base)
        return std::nullopt;
    const std::string profiles =
        ReadUpTo(OpenForReading(*base + "/firefox/profiles.ini"), kProfilesIniSearchSize).value_or("");
    const auto profile = FindFirstProfilePath(profiles);
    return profile ? *base + "/firefox/" + *profile : *base;
}

bool CMozillaProfile::OpenNativeRegFile() {
    const auto name = GetNativeRegName(true);
    return name && OpenRegFile(*name);
}

bool CMozillaProfile::OpenRegFile(const std::string& aFileName) {
    const CKernelHandle file = OpenForReading(aFileName);
    if (!file) {
        LOG_TRACE(LOG_ERROR, "CMozillaProfile::OpenRegFile, FileName=" << aFileName);
        return false;
    }
    const DWORD length = GetFileSize(file.Get(), nullptr);
    if (length == INVALID_FILE_SIZE) {
        LOG_TRACE(LOG_ERROR, "CMozillaProfile::OpenRegFile, Len=" << static_cast<long>(length));
        return false;
    }
    return m_newRegFile.Open(ReadUpTo(file, kMaxRegFileSize).value_or(""));
}

std::optional<std::string> CMozillaProfile::GetCurrentProfileDirectory() const {
    std::optional<std::string> folder;
    if (m_browser == BROWSER_NETSCAPE4) {
        const CRegistryReader key(HKEY_CURRENT_USER, R"(Software\Netscape\Netscape Navigator\biff)");
        if (!key.IsOpen())
            return std::nullopt;
        if (const auto user = key.ReadText("CurrentUser", kMaxUserNameSize)) {
            const auto profile = m_newRegFile.FindKeyOffset(CNetscapeRegistry::kUsers, *user);
            folder = m_newRegFile.GetString("ProfileLocation", profile);
        }
    } else {
        const auto profiles = m_newRegFile.FindKeyOffset(CNetscapeRegistry::kCommon, "Profiles");
        if (const auto name = m_newRegFile.GetString("CurrentProfile", profiles))
            folder = m_newRegFile.GetString("directory", m_newRegFile.FindKeyOffset(profiles, *name));
    }
    if (!folder)
        LOG_TRACE(LOG_ERROR, "CMozillaProfile::GetCurrentProfileDirectory");
    return folder;
}
