#include "Ravlin/transport/netaddress.h"

#include "Ravlin/transport/dnsmanager.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"
#include "Tesmor/text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kMaxHostLength = 255;
constexpr WORD kHttpPort = 80;
constexpr WORD kHttpsPort = 443;
constexpr int kMaxAddressParts = 4;

// One part of a numeric host, in the base that its prefix gives.
std::optional<uint32_t> ParseAddressPart(std::string_view aPart) {
    if (StartsWithNoCase(aPart, "0x"))
        return aPart.size() == 2 ? std::optional<uint32_t>(0) : ParseNumber<uint32_t>(aPart.substr(2), 16);
    if (aPart.size() > 1 && aPart[0] == '0')
        return ParseNumber<uint32_t>(aPart.substr(1), 8);
    return ParseNumber<uint32_t>(aPart);
}

} // namespace

const CNetAddress CNetAddress::s_NullNetAddress;

bool IsDottedIp(const char* aText, DWORD& aIpAddr) {
    aIpAddr = INADDR_ANY;
    if (!aText || !*aText)
        return true;

    // One to four parts, each decimal, octal after a "0" or hexadecimal after "0x". Every part but the last
    // is one byte; the last fills the bytes that are left, so "127.1" and "2130706433" are 127.0.0.1. A final
    // dot makes a name, which the resolver is asked about.
    std::vector<std::string_view> parts;
    for (std::string_view rest = aText;;) {
        const size_t dot = rest.find('.');
        parts.push_back(rest.substr(0, dot));
        if (dot == std::string_view::npos)
            break;
        if (parts.size() == kMaxAddressParts)
            return false;
        rest.remove_prefix(dot + 1);
    }
    uint32_t address = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::optional<uint32_t> value = ParseAddressPart(parts[i]);
        const bool isLast = i + 1 == parts.size();
        const unsigned bits = isLast ? 8 * static_cast<unsigned>(kMaxAddressParts + 1 - parts.size()) : 8;
        if (!value || (bits < 32 && *value >> bits != 0))
            return false;
        address |= isLast ? *value : *value << (24 - 8 * i);
    }
    // Network byte order.
    const BYTE bytes[] = {static_cast<BYTE>(address >> 24), static_cast<BYTE>(address >> 16),
                          static_cast<BYTE>(address >> 8), static_cast<BYTE>(address)};
    std::memcpy(&aIpAddr, bytes, sizeof aIpAddr);
    return true;
}

int CNetAddress::Set(const char* aHost, WORD aPort) {
    m_address = {AF_INET, htons(aPort), {}, {}};

    DWORD ipAddr;
    if (!IsDottedIp(aHost, ipAddr)) {
        CSmartPointerT<CDnsRecord> record;
        if (const int rv = CDnsManager::Instance()->SyncResolve(record.Receive(), aHost); RV_FAILED(rv))
            return rv;
        ipAddr = record->GetIpAddr();
    }
    SetIpAddr(ipAddr);
    return RV_OK;
}

int CNetAddress::Set(const char* aIpAddrAndPort) {
    if (!aIpAddrAndPort) {
        LOG_ASSERT_FAILED("inIpAddrAndPort");
        return RV_ERROR_INVALID_ARG;
    }

    const char* schemeEnd = std::strstr(aIpAddrAndPort, "://");
    const char* hostPart = schemeEnd ? schemeEnd + std::strlen("://") : aIpAddrAndPort;
    const std::string host(hostPart, std::strcspn(hostPart, ":"));

    WORD port = 0;
    if (const char* colon = std::strchr(hostPart, ':'))
        port = static_cast<WORD>(std::atoi(colon + 1));
    else if (std::strstr(aIpAddrAndPort, "http://"))
        port = kHttpPort;
    else if (std::strstr(aIpAddrAndPort, "https://"))
        port = kHttpsPort;
    else
        LOG_TRACE(LOG_WARN, "CNetAddress::Set, unknow IpAddrAndPort=" << hostPart);

    if (host.size() > kMaxHostLength) {
        LOG_ASSERT_FAILED("(size_t)nAddrLen < sizeof(szBuf)");
        return RV_ERROR_NOT_AVAILABLE;
    }
    return Set(host.c_str(), port);
}

int CNetAddress::SetIpAddrByString(const char* aDottedIp) {
    DWORD ipAddr;
    if (!IsDottedIp(aDottedIp, ipAddr))
        return RV_ERROR_FAILURE;
    SetIpAddr(ipAddr);
    return RV_OK;
}

void CNetAddress::SetIpAddr(DWORD aIpAddr) {
    m_address.sin_addr.s_addr = aIpAddr;
    m_hostName.clear();
}

WORD CNetAddress::GetPort() const {
    return ntohs(m_address.sin_port);
}

CStringWrapper CNetAddress::IpAddr4BytesToString(DWORD aIpAddr) {
    in_addr address;
    address.s_addr = aIpAddr;
    return inet_ntoa(address);
}
