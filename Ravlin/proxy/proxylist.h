#pragma once

#include "Ravlin/message/httpproxyinfo.h"
#include "Ravlin/proxy/proxysettings.h"

#include <string>
#include <string_view>
#include <vector>

// Readers of the texts that name proxies. They pass over whatever they don't understand.

struct ProxyEntry {
    ProxyType type = PROXY_TYPE_HTTP;
    // "host" or "host:port"; empty for a direct connection.
    std::string hostPort;
};

// The HTTPS, the HTTP and the SOCKS proxy of a list like "http=a:80;socks=b", always in that order.
std::vector<ProxyEntry> ParseManualList(std::string_view aList);

// What a PAC script answered, such as "PROXY a:80; SOCKS b; DIRECT". Only the first kMaxPacEntries entries
// count; an entry whose host is not printable ASCII, or whose port is not from 1 to 65535, is passed over.
constexpr size_t kMaxPacEntries = 64;
class CPacResultAnaly {
public:
    void Set(std::string aText);

    // Gives the next entry; false when none is left.
    bool GetAProxy(ProxyEntry& aEntry);

private:
    std::string m_text;
    size_t m_pos = 0;
};

// Finds the first "name=" in an INS file and gives the rest of its line, or answers RV_ERROR_NOT_FOUND.
int GetIniValue(std::string& aValue, std::string_view aText, std::string_view aName);

// Whether the host is a name without a dot: neither an address, as a connection reads one (IsDottedIp), nor
// an IPv6 literal, which no name resolves to.
bool IsPlainHostName(std::string_view aHost);

// The destinations that are reached without the manual proxies. Internet Explorer lists patterns with "*";
// the other browsers list hosts and ".domains", each with a port or without.
class CBypassList {
public:
    CBypassList(BrowserType aBrowser, std::string_view aText);

    bool IsBypassed(std::string_view aHost, unsigned short aPort) const;

    // Whether the list makes the host one of the intranet. Stricter than IsBypassed: an entry of digits, dots
    // and "*" names addresses, and matches a host only as the address that a connection reads in it; any
    // other entry names hosts, compared without case; "<local>" stands for a plain host name.
    bool IsIntranet(std::string_view aHost, unsigned short aPort) const;

private:
    struct Entry {
        std::string name;
        // 0 stands for every port.
        unsigned short port = 0;
    };

    BrowserType m_browser;
    std::vector<Entry> m_entries;
};
