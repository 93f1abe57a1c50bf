#include "Ravlin/tunnel/socksmessages.h"

namespace {

constexpr char kVersion4 = 4;
constexpr char kVersion5 = 5;
constexpr char kCommandConnect = 1;
constexpr char kReserved = 0;

constexpr char kSocks4UserId[] = "zpw";
constexpr char kSocks4ReplyVersion = 0;
constexpr char kSocks4Granted = 0x5A;
constexpr size_t kSocks4ReplyLength = 8;

constexpr char kNoAuthentication = 0;
constexpr char kSocks5Succeeded = 0;
enum AddressType : char { kIpV4 = 1, kDomainName = 3, kIpV6 = 4 };

// Every reply starts with a version and a status.
constexpr size_t kStatusLength = 2;

std::string EncodeAddress(uint32_t aIpAddr) {
    return {reinterpret_cast<const char*>(&aIpAddr), sizeof aIpAddr};
}

std::string EncodePort(uint16_t aPort) {
    return {static_cast<char>(aPort >> 8), static_cast<char>(aPort)};
}

SocksReply Judge(std::string_view aBytes, char aVersion, char aGranted, size_t aLength) {
    if (aBytes.size() >= kStatusLength && (aBytes[0] != aVersion || aBytes[1] != aGranted))
        return {SocksReply::Refused};
    return aBytes.size() < aLength ? SocksReply{} : SocksReply{SocksReply::Granted, aLength};
}

} // namespace

std::string MakeSocks4Request(uint32_t aIpAddr, uint16_t aPort) {
    return std::string{kVersion4, kCommandConnect} + EncodePort(aPort) + EncodeAddress(aIpAddr) +
           kSocks4UserId + '\0';
}

std::string MakeSocks5MethodSelection() {
    constexpr char kMethodCount = 1;
    return {kVersion5, kMethodCount, kNoAuthentication};
}

std::string MakeSocks5Request(uint32_t aIpAddr, uint16_t aPort) {
    return std::string{kVersion5, kCommandConnect, kReserved, kIpV4} + EncodeAddress(aIpAddr) +
           EncodePort(aPort);
}

SocksReply ParseSocks4Reply(std::string_view aBytes) {
    return Judge(aBytes, kSocks4ReplyVersion, kSocks4Granted, kSocks4ReplyLength);
}

SocksReply ParseSocks5MethodReply(std::string_view aBytes) {
    return Judge(aBytes, kVersion5, kNoAuthentication, kStatusLength);
}

SocksReply ParseSocks5Reply(std::string_view aBytes) {
    constexpr size_t kAddressOffset = 4;
    constexpr size_t kPortLength = 2;

    // The address type and the first byte of the address tell the length.
    const SocksReply start = Judge(aBytes, kVersion5, kSocks5Succeeded, kAddressOffset + 1);
    if (start.verdict != SocksReply::Granted)
        return start;

    size_t addressLength = 0;
    switch (aBytes[kAddressOffset - 1]) {
    case kIpV4:
        addressLength = 4;
        break;
    case kDomainName:
        addressLength = 1 + static_cast<uint8_t>(aBytes[kAddressOffset]);
        break;
    case kIpV6:
        addressLength = 16;
        break;
    default:
        return {SocksReply::Refused};
    }
    return Judge(aBytes, kVersion5, kSocks5Succeeded, kAddressOffset + addressLength + kPortLength);
}
