#include "Ravlin/transport/netaddress.h"

#include "Ravlin/transport/dnsmanager.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMaxHostLength = 255;
constexpr WORD kHttpPort = 80;
constexpr WORD kHttpsPort = 443;

} // namespace

const CNetAddress CNetAddress::s_NullNetAddress;

bool IsDottedIp(const char* aText, DWORD& aIpAddr) {
    aIpAddr = INADDR_ANY;
    if (!aText || !*aText)
        return true;

    // The broadcast address is also how inet_addr reports a failure.
    const DWORD parsed = inet_addr(aText);
    if (parsed == INADDR_NONE && std::strcmp(aText, "255.255.255.255") != 0)
        return false;
    aIpAddr = parsed;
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
