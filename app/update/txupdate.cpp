#include "app/update/txupdate.h"

#include "Tesmor/log.h"
#include "Tesmor/readfile.h"
#include "Tesmor/result.h"
#include "Tesmor/text.h"
#include "app/detect/hosts.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

namespace {

// A download grows under this suffix, beside the file that it is to replace.
constexpr char kPartialSuffix[] = ".part";
constexpr DWORD kMaxSettingsSize = 1024 * 1024;

std::string MakeSettingsFolder() {
    wchar_t appData[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)))
        return {};
    // A user name that the system's code page cannot spell can still be reached by its short form.
    if (AnsiToWide(WideToAnsi(appData)) != appData)
        GetShortPathNameW(appData, appData, MAX_PATH);
    const std::wstring folder = std::wstring(appData) + L"\\Talvex\\KLORB";
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    return WideToAnsi(folder) + '\\';
}

std::wstring ReadOwnVersion() {
    wchar_t program[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    DWORD unused = 0;
    std::string block(GetFileVersionInfoSizeW(program, &unused), '\0');
    void* value = nullptr;
    UINT size = 0;
    VS_FIXEDFILEINFO info = {};
    if (block.empty() || !GetFileVersionInfoW(program, 0, static_cast<DWORD>(block.size()), block.data()) ||
        !VerQueryValueW(block.data(), L"\\", &value, &size) || size < sizeof(info))
        return {};
    std::memcpy(&info, value, sizeof(info));
    const auto twoNumbers = [](DWORD aPair) {
        return std::to_wstring(HIWORD(aPair)) + L'.' + std::to_wstring(LOWORD(aPair));
    };
    return twoNumbers(info.dwFileVersionMS) + L'.' + twoNumbers(info.dwFileVersionLS);
}

// A file that cannot be read gives the defaults.
Settings LoadSettings(const std::string& aPath) {
    return ParseSettings(ReadUpTo(OpenForReading(aPath), kMaxSettingsSize).value_or(""));
}

bool Exists(const std::string& aPath) {
    return GetFileAttributesA(aPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

txUpdate::txUpdate(IUpdateView& aView)
    : m_view(aView),
      m_pHttpGetFile(CSmartPointerT<IHttpGetFile>::Adopt(CreateHttpGetFile())),
      m_strConfigUrl("http://" + GetDownloadHost() + "/download/klorb/" + kSettingsFileName),
      m_strFolder(MakeSettingsFolder()),
      m_strLocalVersion(ReadOwnVersion()) {}

txUpdate::~txUpdate() {
    Stop();
}

void txUpdate::Stop() {
    if (m_pHttpGetFile)
        m_pHttpGetFile->Stop();
}

void txUpdate::ParseLocalConfig() {
    const ServerEntries servers = LoadSettings(GetSettingsPath()).servers;
    m_view.SetServerEntries(servers);
    for (size_t id = 0; id < servers.size(); ++id)
        LOG_TRACE_THIS(LOG_INFO, "SetDomain" << GetServerLabel(id) << " strVal = " << servers[id].host);
}

int txUpdate::CheckUpdate() {
    return Download(m_strConfigUrl, GetSettingsPath());
}

void txUpdate::DownloadPackage() {
    if (!m_strPackPath.empty())
        Download(m_strPackUrl, m_strPackPath);
}

void txUpdate::OpenPackageFolder() const {
    if (!Exists(m_strPackPath))
        return;
    const std::wstring parameters = L"/select, \"" + AnsiToWide(m_strPackPath) + L'"';
    ShellExecuteW(nullptr, nullptr, L"explorer", parameters.c_str(), nullptr, SW_SHOWNORMAL);
}

void txUpdate::OnDownloadResult(int aResult, IHttpGetFile* aFile) {
    const bool isSettings = aFile->GetUrl(true) == m_strConfigUrl;
    const std::string path = isSettings ? GetSettingsPath() : m_strPackPath;
    const std::string partial = path + kPartialSuffix;
    if (aResult == RV_OK && isSettings && !LoadSettings(partial).isSettingsFile) {
        DeleteFileA(partial.c_str());
        LOG_TRACE_THIS(LOG_WARN, "the download holds no settings, the saved ones stay in force");
    } else if (aResult != RV_OK || !MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(partial.c_str());
        LOG_TRACE_THIS(LOG_INFO, "download update failed!");
    } else if (isSettings) {
        ParseDownloadConfig();
    } else {
        m_view.OnPackageDownloaded();
    }
}

bool txUpdate::Download(const std::string& aUrl, const std::string& aPath) {
    // The downloader would continue a leftover, which may be the beginning of some other version.
    const std::string partial = aPath + kPartialSuffix;
    DeleteFileA(partial.c_str());
    if (m_pHttpGetFile && !Exists(partial) && m_pHttpGetFile->Downlaod(aUrl, this, partial, 0, 0) == RV_OK)
        return true;
    LOG_TRACE_THIS(LOG_INFO, "download update failed!");
    return false;
}

void txUpdate::ParseDownloadConfig() {
    const Settings settings = LoadSettings(GetSettingsPath());
    m_strNewVersion = settings.version;
    m_strReleaseNotes = settings.releaseNotes;
    m_strPackUrl = settings.packageUrl;
    m_view.SetServerEntries(settings.servers);
    for (size_t id = 0; id < settings.servers.size(); ++id) {
        LOG_TRACE_THIS(LOG_INFO,
                       "SetDomain" << GetServerLabel(id) << " strVal = " << settings.servers[id].host);
    }
    m_view.OnSettingsDownloaded();

    LOG_TRACE_THIS(LOG_INFO, "m_strPackUrl = " << m_strPackUrl);
    const std::string name = GetPackageFileName(m_strPackUrl);
    m_strPackPath = name.empty() ? name : m_strFolder + name;
    if (m_strNewVersion.empty() || m_strNewVersion == m_strLocalVersion)
        return;
    // Its OK could do nothing.
    if (!m_strPackUrl.empty() && m_strPackPath.empty()) {
        LOG_TRACE_THIS(LOG_WARN, "the package has no name to be saved under, so it is not offered");
        return;
    }
    m_view.OnUpdateOffered();
}
