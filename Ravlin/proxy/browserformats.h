#pragma once

#include "Ravlin/proxy/proxysettings.h"

#include <optional>
#include <string>
#include <string_view>

// Readers of the forms in which browsers store their settings. They take any bytes.

// The browser that a command line starts; nothing for one that is not known here.
std::optional<BrowserType> RecognizeBrowser(std::string_view aCommand);

// Turns Internet Explorer's "ProxyServer" into a manual list: a bare address is the HTTP proxy.
std::string ProxyServerToManualList(std::string_view aProxyServer);

// The WPAD URL in Internet Explorer's "DefaultConnectionSettings": empty when automatic detection is off, and
// nothing when the value is corrupt.
std::optional<std::string> ParseConnectionSettings(std::string_view aBytes);

// What the "prefs.js" of Netscape or Firefox says. The browser type is left unset.
ProxySettings ParseMozillaPrefs(std::string_view aText);

// The folder of the first profile in Firefox's "profiles.ini", relative to that file.
std::optional<std::string> FindFirstProfilePath(std::string_view aText);
