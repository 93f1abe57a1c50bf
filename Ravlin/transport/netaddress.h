#pragma once

#include "Ravlin/export.h"
#include "Tesmor/platform.h"
#include "Tesmor/stringwrapper.h"

#include <string>

// An IPv4 address and a port, kept in the form that socket calls take. Addresses in a DWORD are in network
// byte order, ports in host byte order.
//
// A host name given to Set or to the constructor is resolved there and then, which may block the calling
// thread. One given to SetHostName stays a name, and a connector resolves it without blocking.
class RAVLIN_API CNetAddress {
public:
    // 0.0.0.0, port 0.
    static const CNetAddress s_NullNetAddress;

    CNetAddress() { Set(nullptr, 0); }

    // A name that does not resolve leaves 0.0.0.0, to which no connector connects.
    CNetAddress(const char* aHost, WORD aPort) { Set(aHost, aPort); }

    explicit CNetAddress(const sockaddr_in& aAddress) : m_address(aAddress) {}

    // The host is dotted text or a name; null or empty means 0.0.0.0. A name that does not resolve gives
    // RV_ERROR_NETWORK_DNS_FAILURE and leaves 0.0.0.0 with the new port.
    int Set(const char* aHost, WORD aPort);

    // Takes "[scheme://]host[:port]". Without a port, "http://" means 80 and "https://" 443.
    int Set(const char* aIpAddrAndPort);

    // Both keep the port and drop the host name. Text that is not dotted gives RV_ERROR_FAILURE.
    int SetIpAddrByString(const char* aDottedIp);
    void SetIpAddr(DWORD aIpAddr);

    void SetHostName(const std::string& aHostName) { m_hostName = aHostName; }

    WORD GetPort() const;
    DWORD GetIpAddr() const { return m_address.sin_addr.s_addr; }
    const sockaddr_in& GetSockAddr() const { return m_address; }

    std::string GetHostName() const { return m_hostName; }
    std::string GetIpString() const { return IpAddr4BytesToString(GetIpAddr()); }
    std::string GetHostOrIpString() const { return m_hostName.empty() ? GetIpString() : m_hostName; }
    std::string GetHostPortString() const { return GetHostOrIpString() + ":" + std::to_string(GetPort()); }

    // Host names are not compared.
    bool operator==(const CNetAddress& aOther) const {
        return GetIpAddr() == aOther.GetIpAddr() && m_address.sin_port == aOther.m_address.sin_port;
    }
    bool operator!=(const CNetAddress& aOther) const { return !(*this == aOther); }

    static CStringWrapper IpAddr4BytesToString(DWORD aIpAddr);

private:
    sockaddr_in m_address;
    std::string m_hostName;
};

// Whether a connection takes the text for an IPv4 address, or else resolves it as a name. Null or empty text
// is 0.0.0.0. Whatever decides on a host by what it is, such as the rule for the intranet, reads it here too,
// so that what it judges is what is reached.
RAVLIN_API bool IsDottedIp(const char* aText, DWORD& aIpAddr);
