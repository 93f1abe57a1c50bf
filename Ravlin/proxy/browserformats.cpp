#include "Ravlin/proxy/browserformats.h"

#include "Ravlin/core/bytestream.h"
#include "Ravlin/message/utilobj.h"
#include "Tesmor/result.h"
#include "Tesmor/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {

constexpr size_t kNowhere = std::string_view::npos;
constexpr char kWpadUrl[] = "http://wpad/wpad.dat";

// The values of "network.proxy.type" that lead to a proxy.
enum MozillaProxyMode { MODE_MANUAL = 1, MODE_AUTO_CONFIG = 2, MODE_WPAD = 4 };

struct MozillaPrefs {
    std::string type;
    std::string autoConfigUrl;
    std::string noProxiesOn;
    std::string http;
    std::string httpPort;
    std::string ssl;
    std::string sslPort;
    std::string socks;
    std::string socksPort;
    std::string socksVersion = "5";
};

struct PrefKey {
    std::string_view name;
    std::string MozillaPrefs::*value;
    bool quoted;
};

constexpr PrefKey kPrefKeys[] = {
    {"network.proxy.autoconfig_url", &MozillaPrefs::autoConfigUrl, true},
    {"network.proxy.http_port", &MozillaPrefs::httpPort, false},
    {"network.proxy.http", &MozillaPrefs::http, true},
    {"network.proxy.no_proxies_on", &MozillaPrefs::noProxiesOn, true},
    {"network.proxy.type", &MozillaPrefs::type, false},
    {"network.proxy.ssl_port", &MozillaPrefs::sslPort, false},
    {"network.proxy.ssl", &MozillaPrefs::ssl, true},
    {"network.proxy.socks_version", &MozillaPrefs::socksVersion, false},
    {"network.proxy.socks_port", &MozillaPrefs::socksPort, false},
    {"network.proxy.socks", &MozillaPrefs::socks, true},
};

bool SkipPrefix(std::string_view& aText, std::string_view aPrefix) {
    if (!StartsWith(aText, aPrefix))
        return false;
    aText.remove_prefix(aPrefix.size());
    return true;
}

// Takes a line like: user_pref("network.proxy.http", "proxy.corp");
void ParseMozillaPrefLine(std::string_view aLine, MozillaPrefs& aPrefs) {
    if (!SkipPrefix(aLine, "user_pref(\""))
        return;
    for (const PrefKey& key : kPrefKeys) {
        std::string_view rest = aLine;
        if (!SkipPrefix(rest, key.name) || !SkipPrefix(rest, "\","))
            continue;
        rest = TrimLeft(rest, " \t");
        if (key.quoted && !SkipPrefix(rest, "\""))
            return;
        const size_t end = rest.find(key.quoted ? '"' : ')');
        if (end != kNowhere)
            aPrefs.*key.value = rest.substr(0, end);
        return;
    }
}

std::string MakeManualEntry(const char* aKey, const std::string& aHost, const std::string& aPort) {
    if (aHost.empty())
        return {};
    return aKey + aHost + (aPort.empty() ? "" : ":") + aPort + ";";
}

} // namespace

std::optional<BrowserType> RecognizeBrowser(std::string_view aCommand) {
    constexpr std::pair<std::string_view, BrowserType> kPrograms[] = {
        {"iexplore.exe", BROWSER_IE},      {"NETSCAPE.EXE", BROWSER_NETSCAPE4},
        {"NETSCP.EXE", BROWSER_NETSCAPE6}, {"NETSCP6.EXE", BROWSER_NETSCAPE6},
        {"FIREFOX.EXE", BROWSER_FIREFOX},
    };
    for (const auto& [program, browser] : kPrograms) {
        if (FindNoCase(aCommand, program) != kNowhere)
            return browser;
    }
    return std::nullopt;
}

// An entry for a protocol that the format does not know is left out, not taken for an address.
std::string ProxyServerToManualList(std::string_view aProxyServer) {
    constexpr std::string_view kProtocols[] = {"ftp", "gopher", "http", "https", "socks"};
    if (aProxyServer.find('=') == kNowhere)
        return "http=" + std::string(aProxyServer);

    std::string list;
    for (const std::string_view entry : Split(aProxyServer, ";")) {
        const std::string_view protocol = Trim(entry.substr(0, entry.find('=')), " ");
        if (entry.find('=') == kNowhere ||
            std::find(std::begin(kProtocols), std::end(kProtocols), protocol) == std::end(kProtocols))
            continue;
        list += (list.empty() ? "" : ";") + std::string(entry);
    }
    return list;
}

std::optional<std::string> ParseConnectionSettings(std::string_view aBytes) {
    constexpr uint32_t kDetectAutomatically = 8;
    CNoMallocDataBlock block(aBytes.data(), aBytes.size());
    CByteStreamT<CNoMallocDataBlock, CNullConvertor> stream(block);

    uint32_t flags = 0;
    uint32_t otherNumber = 0;
    std::string otherText;
    std::string detectedUrl;
    stream >> otherNumber >> otherNumber >> flags;
    stream.ReadLengthString(otherText).ReadLengthString(otherText).ReadLengthString(otherText);
    stream >> otherNumber;
    stream.ReadLengthString(detectedUrl);

    if (stream.GetReadResult() != RV_OK)
        return std::nullopt;
    return flags & kDetectAutomatically ? detectedUrl : std::string();
}

ProxySettings ParseMozillaPrefs(std::string_view aText) {
    MozillaPrefs prefs;
    for (const std::string_view line : Split(aText, "\n"))
        ParseMozillaPrefLine(line, prefs);

    ProxySettings settings;
    switch (std::atoi(prefs.type.c_str())) {
    case MODE_MANUAL: {
        const char* socksKey = std::atoi(prefs.socksVersion.c_str()) == 5 ? "socks5=" : "socks=";
        settings.manual = MakeManualEntry("http=", prefs.http, prefs.httpPort) +
                          MakeManualEntry("https=", prefs.ssl, prefs.sslPort) +
                          MakeManualEntry(socksKey, prefs.socks, prefs.socksPort);
        settings.bypass = prefs.noProxiesOn;
        break;
    }
    case MODE_AUTO_CONFIG:
        settings.autoConfigUrl = prefs.autoConfigUrl;
        break;
    case MODE_WPAD:
        settings.wpadUrl = kWpadUrl;
        break;
    }
    return settings;
}

std::optional<std::string> FindFirstProfilePath(std::string_view aText) {
    constexpr std::string_view kKey = "Path=";
    const size_t key = aText.find(kKey);
    const size_t end = aText.find('\n', key);
    if (end == kNowhere)
        return std::nullopt;
    return std::string(TrimRight(aText.substr(0, end).substr(key + kKey.size()), "\r"));
}
