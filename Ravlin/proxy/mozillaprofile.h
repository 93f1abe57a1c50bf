#pragma once

#include "Ravlin/proxy/netscaperegistry.h"
#include "Ravlin/proxy/proxysettings.h"

#include <optional>
#include <string>

// Finds the current user's profile of Netscape or Firefox. Made on the stack for one lookup; it only reads.
class CMozillaProfile {
public:
    explicit CMozillaProfile(BrowserType aBrowser) : m_browser(aBrowser) {}

    // Where the profile keeps its "prefs.js", which need not exist.
    std::optional<std::string> GetPrefsFilePath();

private:
    std::optional<std::string> GetNativeRegName(bool aWithFile) const;
    std::optional<std::string> Get4xNativeRegName() const;
    std::optional<std::string> GetFirefoxProfileDirectory() const;
    std::optional<std::string> GetCurrentProfileDirectory() const;
    bool OpenNativeRegFile();
    bool OpenRegFile(const std::string& aFileName);

    const BrowserType m_browser;
    CNetscapeRegistry m_newRegFile;
};
