#include "Ravlin/proxy/proxylist.h"

#include "Ravlin/transport/netaddress.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"
#include "Tesmor/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <utility>

namespace {

constexpr size_t kNowhere = std::string_view::npos;

// The text between the first occurrence of the key and the next terminator, or the end.
std::optional<std::string_view> FindValue(std::string_view aText, std::string_view aKey, char aTerminator) {
    const size_t key = aText.find(aKey);
    if (key == kNowhere)
        return std::nullopt;
    aText.remove_prefix(key + aKey.size());
    return aText.substr(0, aText.find(aTerminator));
}

// A host of printable ASCII, and a port from 1 to 65535 if there is one.
bool IsHostPort(std::string_view aHostPort) {
    const size_t colon = aHostPort.find(':');
    const std::string_view host = aHostPort.substr(0, colon);
    const bool isAscii =
        std::all_of(host.begin(), host.end(), [](char aChar) { return aChar > ' ' && aChar < '\x7f'; });
    if (!isAscii || colon == kNowhere)
        return isAscii;
    const std::optional<uint16_t> port = ParseNumber<uint16_t>(aHostPort.substr(colon + 1));
    return port && *port != 0;
}

std::optional<ProxyEntry> ParsePacEntry(std::string_view aEntry) {
    aEntry = Trim(aEntry, " ");
    const std::string_view keyword = aEntry.substr(0, aEntry.find(' '));
    const std::string hostPort(TrimLeft(aEntry.substr(keyword.size()), " "));
    if (!IsHostPort(hostPort)) {
        LOG_TRACE(LOG_WARN, "ParsePacEntry, not a proxy: " << aEntry);
        return std::nullopt;
    }
    if (EqualsNoCase(keyword, hostPort.empty() ? "DIRECT" : "PROXY"))
        return ProxyEntry{PROXY_TYPE_HTTP, hostPort};
    if (EqualsNoCase(keyword, "SOCKS") && !hostPort.empty())
        return ProxyEntry{PROXY_TYPE_SOCKS4, hostPort};
    return std::nullopt;
}

bool MatchWildcard(std::string_view aPattern, std::string_view aHost) {
    // A final star stands for at least one character.
    if (EndsWith(aPattern, "*")) {
        if (aHost.empty())
            return false;
        aHost.remove_suffix(1);
    }

    size_t pattern = 0;
    size_t afterStar = kNowhere;
    size_t starTakesUpTo = 0;
    for (size_t host = 0; host < aHost.size();) {
        if (pattern < aPattern.size() && aPattern[pattern] == '*') {
            afterStar = ++pattern;
            starTakesUpTo = host;
        } else if (pattern < aPattern.size() && aPattern[pattern] == aHost[host]) {
            ++pattern;
            ++host;
        } else if (afterStar != kNowhere) {
            pattern = afterStar;
            host = ++starTakesUpTo;
        } else {
            return false;
        }
    }
    return aPattern.find_first_not_of('*', pattern) == kNowhere;
}

bool MatchDomainSuffix(std::string_view aName, std::string_view aHost) {
    if (aHost.empty())
        return false;
    return StartsWith(aName, ".") ? EndsWithNoCase(aHost, aName) : EqualsNoCase(aHost, aName);
}

bool IsAddressPattern(std::string_view aPattern) {
    return !aPattern.empty() && aPattern.find_first_not_of("0123456789.*") == kNowhere;
}

} // namespace

bool IsPlainHostName(std::string_view aHost) {
    DWORD address;
    return !aHost.empty() && aHost.find_first_of(".:[]") == kNowhere &&
           !IsDottedIp(std::string(aHost).c_str(), address);
}

std::vector<ProxyEntry> ParseManualList(std::string_view aList) {
    std::vector<ProxyEntry> entries;
    const auto take = [&](std::string_view aKey, ProxyType aType) {
        std::optional<std::string_view> value;
        for (const std::string_view entry : Split(aList, ";")) {
            if (StartsWith(TrimLeft(entry, " "), aKey)) {
                value = TrimLeft(entry, " ").substr(aKey.size());
                break;
            }
        }
        // An address may be written as a URL, "http://host:port".
        if (const size_t scheme = value ? value->find("://") : kNowhere; scheme != kNowhere)
            value->remove_prefix(scheme + 3);
        if (value && !value->empty())
            entries.push_back({aType, std::string(*value)});
        return value.has_value();
    };
    take("https=", PROXY_TYPE_HTTPS);
    take("http=", PROXY_TYPE_HTTP);
    if (!take("socks=", PROXY_TYPE_SOCKS4))
        take("socks5=", PROXY_TYPE_SOCKS5);
    return entries;
}

void CPacResultAnaly::Set(std::string aText) {
    // Counting is all that the rest of a long answer costs.
    size_t entries = 0;
    size_t cut = kNowhere;
    for (size_t at = 0; (at = aText.find_first_not_of(" ;", at)) != kNowhere; at = aText.find(';', at)) {
        if (++entries == kMaxPacEntries + 1)
            cut = at;
    }
    if (cut != kNowhere) {
        LOG_TRACE(LOG_WARN,
                  "CPacResultAnaly::Set, kept the first " << kMaxPacEntries << " entries of " << entries);
        aText.resize(cut);
    }
    m_text = std::move(aText);
    m_pos = 0;
    LOG_TRACE(LOG_INFO, "CPacResultAnaly::Set,pac result=" << m_text);
}

bool CPacResultAnaly::GetAProxy(ProxyEntry& aEntry) {
    const std::string_view text = m_text;
    while ((m_pos = std::min(text.find_first_not_of(" ;", m_pos), text.size())) < text.size()) {
        const std::string_view piece = text.substr(m_pos, text.find(';', m_pos) - m_pos);
        // Each entry once: the rest of a long answer at every step would fill the log.
        LOG_TRACE(LOG_INFO, "get a proxy, m_pos=" << piece);
        m_pos += piece.size();
        if (auto entry = ParsePacEntry(piece)) {
            aEntry = std::move(*entry);
            return true;
        }
    }
    return false;
}

int GetIniValue(std::string& aValue, std::string_view aText, std::string_view aName) {
    const auto line = FindValue(aText, std::string(aName) + "=", '\n');
    if (!line)
        return RV_ERROR_NOT_FOUND;
    aValue = TrimRight(*line, "\r");
    return RV_OK;
}

CBypassList::CBypassList(BrowserType aBrowser, std::string_view aText) : m_browser(aBrowser) {
    for (const std::string_view piece : Split(aText, ",; \t")) {
        const std::string token(piece);
        const size_t colon = token.rfind(':');
        const int port = colon == kNowhere ? 0 : std::atoi(token.c_str() + colon + 1);
        m_entries.push_back({token.substr(0, colon), static_cast<unsigned short>(port)});
    }
}

bool CBypassList::IsBypassed(std::string_view aHost, unsigned short aPort) const {
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& aEntry) {
        if (m_browser == BROWSER_IE)
            return MatchWildcard(aEntry.name, aHost);
        return (aEntry.port == 0 || aEntry.port == aPort) && MatchDomainSuffix(aEntry.name, aHost);
    });
}

bool CBypassList::IsIntranet(std::string_view aHost, unsigned short aPort) const {
    DWORD ipAddr;
    const bool isAddress = !aHost.empty() && IsDottedIp(std::string(aHost).c_str(), ipAddr);
    // An IPv6 literal is neither an address of these patterns nor a name.
    if (aHost.empty() || (!isAddress && aHost.find_first_of(":[]") != kNowhere))
        return false;
    const std::string host = isAddress ? CNetAddress::IpAddr4BytesToString(ipAddr) : ToLowerAscii(aHost);
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& aEntry) {
        if (aEntry.name == "<local>")
            return IsPlainHostName(aHost);
        if (IsAddressPattern(aEntry.name) != isAddress)
            return false;
        if (m_browser == BROWSER_IE)
            return MatchWildcard(ToLowerAscii(aEntry.name), host);
        return (aEntry.port == 0 || aEntry.port == aPort) && MatchDomainSuffix(aEntry.name, host);
    });
}
