#pragma once

#include "Ravlin/proxy/proxysettings.h"
#include "Tesmor/platform.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// Sets up browsers in the sandbox's own registry and user folders.
namespace test {

constexpr char kInternetSettings[] = R"(Software\Microsoft\Windows\CurrentVersion\Internet Settings)";

std::string LittleEndian(uint32_t aValue, size_t aSize = 4);

// Builds a Netscape registry file that has the four standard keys. Objects are known by their offsets, and
// each new one comes first in its chain.
class CNetscapeRegistryFile {
public:
    // Where the fields lie in an object's record.
    enum Field {
        LOCATION = 0,
        NAME = 4,
        NAME_LENGTH = 8,
        TYPE = 10,
        NEXT = 12,
        CHILD = 16,
        VALUE = 20,
        LENGTH = 24
    };

    CNetscapeRegistryFile();

    uint32_t AddKey(uint32_t aParent, const std::string& aName);
    uint32_t AddString(uint32_t aKey, const std::string& aName, const std::string& aValue);
    void Patch(uint32_t aOffset, uint32_t aValue, size_t aSize = 4);

    std::string bytes;
    uint32_t users = 0;
    uint32_t common = 0;

private:
    uint32_t AddObject(uint32_t aLink, const std::string& aName, uint16_t aType);
};

// Internet Explorer's "DefaultConnectionSettings".
std::string MakeConnectionSettings(uint32_t aFlags, const std::string& aDetectedUrl);

// A "prefs.js" with the given values under "network.proxy.".
std::string MakePrefs(const std::map<std::string, std::string>& aValues);

void SetRegistryBytes(const std::string& aUserKey, const char* aName, uint32_t aType,
                      std::string_view aBytes);
void SetInternetSetting(const char* aName, const std::string& aText);
void SetManualProxy(const std::string& aProxyServer);
void SetConnectionSettings(std::string_view aBytes);
void SetDefaultBrowser(const std::string& aCommand);

// Makes Internet Explorer the default browser, with no proxy, and removes the other browsers' profiles.
void ResetBrowsers();

// Makes Firefox or Netscape the default browser, with two profiles of which the current one holds these
// preferences. Gives the name of the file that lists the profiles.
std::string InstallProfile(BrowserType aBrowser, const std::string& aPrefs);

// The processes whose executable has this name.
std::vector<DWORD> FindProcesses(const char* aName);
size_t CountProcesses(const char* aName);

} // namespace test
