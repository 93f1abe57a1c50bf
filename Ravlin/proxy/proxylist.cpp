#include "Ravlin/proxy/proxylist.h"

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

std::optional<ProxyEntry> ParsePacEntry(std::string_view aEntry) {
    aEntry = Trim(aEntry, " ");
    const std::string_view keyword = aEntry.substr(0, aEntry.find(' '));
    const std::string hostPort(TrimLeft(aEntry.substr(keyword.size()), " "));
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

// One part of a numeric host, in the base that its prefix gives.
std::optional<uint32_t> ParseAddressPart(std::string_view aPart) {
    if (StartsWithNoCase(aPart, "0x"))
        return aPart.size() == 2 ? std::optional<uint32_t>(0) : ParseNumber<uint32_t>(aPart.substr(2), 16);
    if (aPart.size() > 1 && aPart[0] == '0')
        return ParseNumber<uint32_t>(aPart.substr(1), 8);
    return ParseNumber<uint32_t>(aPart);
}

std::vector<std::string_view> SplitAddress(std::string_view aHost) {
    // The resolver passes over one final dot.
    if (EndsWith(aHost, "."))
        aHost.remove_suffix(1);
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t dot = aHost.find('.', start);
        parts.push_back(aHost.substr(start, dot == kNowhere ? kNowhere : dot - start));
        if (dot == kNowhere)
            return parts;
        start = dot + 1;
    }
}

} // namespace

bool IsAddressHost(std::string_view aHost) {
    if (aHost.find_first_of(":[]") != kNowhere)
        return true;
    const std::vector<std::string_view> parts = SplitAddress(aHost);
    return parts.size() <= 4 && std::all_of(parts.begin(), parts.end(), [](std::string_view aPart) {
               return !aPart.empty() && aPart[0] >= '0' && aPart[0] <= '9';
           });
}

std::string GetDottedAddress(std::string_view aHost) {
    const std::vector<std::string_view> parts = SplitAddress(aHost);
    if (aHost.empty() || parts.size() > 4)
        return {};
    // Every part but the last is one byte; the last fills the bytes that are left.
    uint32_t address = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::optional<uint32_t> value = ParseAddressPart(parts[i]);
        const bool isLast = i + 1 == parts.size();
        const unsigned bits = isLast ? 8 * static_cast<unsigned>(5 - parts.size()) : 8;
        if (!value || (bits < 32 && *value >> bits != 0))
            return {};
        address = isLast ? address | *value : address | *value << (24 - 8 * i);
    }
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xff) + "." +
           std::to_string(address >> 8 & 0xff) + "." + std::to_string(address & 0xff);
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
    const bool isAddress = IsAddressHost(aHost);
    const std::string address = isAddress ? GetDottedAddress(aHost) : std::string();
    const std::string name = ToLowerAscii(aHost);
    return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& aEntry) {
        if (aEntry.name == "<local>")
            return !isAddress && aHost.find('.') == kNowhere;
        const bool isAddressPattern = IsAddressPattern(aEntry.name);
        if (isAddressPattern != isAddress || (isAddress && address.empty()))
            return false;
        const std::string& host = isAddress ? address : name;
        if (m_browser == BROWSER_IE)
            return MatchWildcard(ToLowerAscii(aEntry.name), host);
        return (aEntry.port == 0 || aEntry.port == aPort) && MatchDomainSuffix(aEntry.name, host);
    });
}
