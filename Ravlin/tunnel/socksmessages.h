#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The messages of SOCKS 4 and of SOCKS 5 (RFC 1928) without authentication. Addresses are IPv4 in network
// byte order, ports in host byte order.

std::string MakeSocks4Request(uint32_t aIpAddr, uint16_t aPort);
std::string MakeSocks5MethodSelection();
std::string MakeSocks5Request(uint32_t aIpAddr, uint16_t aPort);

struct SocksReply {
    enum Verdict { Incomplete, Refused, Granted };

    Verdict verdict = Incomplete;

    // Of a granted reply. Whatever follows it is not the proxy's.
    size_t length = 0;
};

// Each takes all that has arrived since the message it answers. A malformed reply counts as refused.
SocksReply ParseSocks4Reply(std::string_view aBytes);
SocksReply ParseSocks5MethodReply(std::string_view aBytes);
SocksReply ParseSocks5Reply(std::string_view aBytes);
