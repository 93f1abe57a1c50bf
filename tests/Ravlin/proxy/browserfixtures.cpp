#include "tests/Ravlin/proxy/browserfixtures.h"

#include "Tesmor/handle.h"
#include "Tesmor/text.h"
#include "tests/support/host.h"

#include <shlobj.h>
#include <tlhelp32.h>

namespace test {
namespace {

void SetValue(HKEY aRoot, const std::string& aKey, const char* aName, DWORD aType, std::string_view aBytes) {
    CRegistryKey key;
    REQUIRE(RegCreateKeyA(aRoot, aKey.c_str(), key.Put()) == ERROR_SUCCESS);
    REQUIRE(RegSetValueExA(key.Get(), aName, 0, aType, reinterpret_cast<const BYTE*>(aBytes.data()),
                           aBytes.size()) == ERROR_SUCCESS);
}

std::string MozillaFolder() {
    char path[MAX_PATH];
    REQUIRE(SHGetSpecialFolderPathA(nullptr, path, CSIDL_APPDATA, TRUE));
    return std::string(path) + "\\Mozilla";
}

// Sandboxes share the Windows folder through a link, so this one first gets a folder of its own.
std::string Netscape4RegistryFile() {
    RunOnHost("cd $WINEPREFIX/drive_c && if [ -L windows ]; then "
              "mkdir own && ln -s $(readlink windows)/* own && rm windows && mv own windows; fi");
    return "C:\\windows\\nsreg.dat";
}

} // namespace

std::string LittleEndian(uint32_t aValue, size_t aSize) {
    return std::string(reinterpret_cast<const char*>(&aValue), aSize);
}

CNetscapeRegistryFile::CNetscapeRegistryFile() : bytes("ADdv" + LittleEndian(1, 2) + LittleEndian(2, 2)) {
    constexpr uint32_t kRootLink = 12;
    bytes.resize(128);
    const uint32_t root = AddObject(kRootLink, "/", 1);
    users = AddKey(root, "Users");
    common = AddKey(root, "Common");
    AddKey(root, "Version Registry");
    AddKey(root, "Private Arenas");
}

uint32_t CNetscapeRegistryFile::AddKey(uint32_t aParent, const std::string& aName) {
    return AddObject(aParent + CHILD, aName, 1);
}

uint32_t CNetscapeRegistryFile::AddString(uint32_t aKey, const std::string& aName,
                                          const std::string& aValue) {
    const uint32_t entry = AddObject(aKey + VALUE, aName, 0x11);
    Patch(entry + VALUE, bytes.size());
    Patch(entry + LENGTH, aValue.size() + 1);
    bytes += aValue + '\0';
    return entry;
}

void CNetscapeRegistryFile::Patch(uint32_t aOffset, uint32_t aValue, size_t aSize) {
    bytes.replace(aOffset, aSize, LittleEndian(aValue, aSize));
}

uint32_t CNetscapeRegistryFile::AddObject(uint32_t aLink, const std::string& aName, uint16_t aType) {
    const uint32_t offset = bytes.size();
    bytes += LittleEndian(offset) + LittleEndian(offset + 32) + LittleEndian(aName.size() + 1, 2) +
             LittleEndian(aType, 2) + bytes.substr(aLink, 4) + std::string(16, '\0') + aName + '\0';
    Patch(aLink, offset);
    return offset;
}

std::string MakeConnectionSettings(uint32_t aFlags, const std::string& aDetectedUrl) {
    const auto counted = [](const std::string& aText) { return LittleEndian(aText.size()) + aText; };
    return LittleEndian(0x46) + LittleEndian(7) + LittleEndian(aFlags) + counted("old.invalid:80") +
           counted("") + counted("http://old.invalid/") + LittleEndian(1) + counted(aDetectedUrl);
}

std::string MakePrefs(const std::map<std::string, std::string>& aValues) {
    std::string text = "# Mozilla User Preferences\r\n\r\nuser_pref(\"browser.startup.page\", 3);\r\n";
    for (const auto& [name, value] : aValues)
        text += "user_pref(\"network.proxy." + name + "\", " + value + ");\r\n";
    return text;
}

void SetRegistryBytes(const std::string& aUserKey, const char* aName, uint32_t aType,
                      std::string_view aBytes) {
    SetValue(HKEY_CURRENT_USER, aUserKey, aName, aType, aBytes);
}

void SetInternetSetting(const char* aName, const std::string& aText) {
    SetRegistryBytes(kInternetSettings, aName, REG_SZ, aText + '\0');
}

void SetManualProxy(const std::string& aProxyServer) {
    SetRegistryBytes(kInternetSettings, "ProxyEnable", REG_DWORD, LittleEndian(1));
    SetInternetSetting("ProxyServer", aProxyServer);
}

void SetConnectionSettings(std::string_view aBytes) {
    SetRegistryBytes(std::string(kInternetSettings) + "\\Connections", "DefaultConnectionSettings",
                     REG_BINARY, aBytes);
}

void SetDefaultBrowser(const std::string& aCommand) {
    SetValue(HKEY_CLASSES_ROOT, R"(http\shell\open\command)", nullptr, REG_SZ, aCommand + '\0');
}

void ResetBrowsers() {
    SetDefaultBrowser(R"("C:\Program Files\Internet Explorer\IEXPLORE.EXE" -nohome)");
    SetRegistryBytes(kInternetSettings, "ProxyEnable", REG_DWORD, LittleEndian(0));
    for (const char* name : {"ProxyServer", "ProxyOverride", "AutoConfigURL"})
        SetInternetSetting(name, "");
    SetConnectionSettings(MakeConnectionSettings(1, ""));
    RunOnHost("rm -rf profiles $WINEPREFIX/drive_c/users/*/AppData/Roaming/Mozilla");
}

std::string InstallProfile(BrowserType aBrowser, const std::string& aPrefs) {
    if (aBrowser == BROWSER_FIREFOX) {
        SetDefaultBrowser(R"(C:\Firefox\firefox.exe -url "%1")");
        const std::string list = MozillaFolder() + "\\Firefox\\profiles.ini";
        WriteFile(list, "[Profile0]\r\nIsRelative=1\r\nPath=Profiles/abc.default\r\n\r\n"
                        "[Profile1]\r\nPath=Profiles/other\r\n");
        WriteFile(MozillaFolder() + "\\Firefox\\Profiles\\abc.default\\prefs.js", aPrefs);
        return list;
    }

    CNetscapeRegistryFile file;
    std::string list = MozillaFolder() + "\\registry.dat";
    uint32_t profiles = file.users;
    const char* folderEntry = "ProfileLocation";
    if (aBrowser == BROWSER_NETSCAPE4) {
        SetDefaultBrowser(R"(C:\Netscape\netscape.exe -h "%1")");
        SetRegistryBytes(R"(Software\Netscape\Netscape Navigator\biff)", "CurrentUser", REG_SZ, {"ann", 4});
        list = Netscape4RegistryFile();
    } else {
        SetDefaultBrowser(R"(C:\Netscape\Netscp6.exe -url "%1")");
        profiles = file.AddKey(file.common, "Profiles");
        file.AddString(profiles, "CurrentProfile", "ann");
        folderEntry = "directory";
    }
    for (const std::string user : {"ann", "anne"})
        file.AddString(file.AddKey(profiles, user), folderEntry, FullPath("profiles\\" + user));
    WriteFile(list, file.bytes);
    WriteFile("profiles\\ann\\prefs.js", aPrefs);
    return list;
}

std::vector<DWORD> FindProcesses(const char* aName) {
    const CKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::vector<DWORD> found;
    for (BOOL more = Process32First(snapshot.Get(), &entry); more;
         more = Process32Next(snapshot.Get(), &entry)) {
        if (_wcsicmp(entry.szExeFile, AnsiToWide(aName).c_str()) == 0)
            found.push_back(entry.th32ProcessID);
    }
    return found;
}

size_t CountProcesses(const char* aName) {
    return FindProcesses(aName).size();
}

} // namespace test
