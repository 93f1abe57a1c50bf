/*
 * Builds ICMP echo requests and picks their replies out of received datagrams. PingCore puts its
 * clock's reading into the request, the reply brings it back, and ParseEchoReply subtracts it from
 * the time of reading, so both times must come from the same clock. No state is kept here.
 */
#include "app/detect/icmpecho.h"

namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;

constexpr size_t kChecksumOffset = 2;
constexpr size_t kIdentifierOffset = 4;
constexpr size_t kSequenceOffset = 6;
constexpr size_t kTimeStampOffset = 8;
// The eight bytes of the ICMP header and the four of the time stamp.
constexpr size_t kEchoHeaderSize = 12;

constexpr size_t kIpTtlOffset = 8;
constexpr size_t kShortestIpHeader = 20;

template <class T>
void Store(uint8_t* aAt, T aValue) {
    for (size_t i = 0; i < sizeof(T); ++i)
        aAt[i] = static_cast<uint8_t>(aValue >> 8 * i);
}

template <class T>
T Load(const uint8_t* aAt) {
    uint32_t value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value |= uint32_t{aAt[i]} << 8 * i;
    return static_cast<T>(value);
}

} // namespace

uint16_t CalcIcmpChecksum(const uint8_t* aData, size_t aLength) {
    uint64_t sum = 0;
    // The first byte of each pair is the low half; an odd last byte is added as a low half alone.
    for (size_t i = 0; i < aLength; ++i)
        sum += i % 2 ? aData[i] << 8 : aData[i];
    // Adding the carry may carry again: 0x1FFFF becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

EchoRequest BuildEchoRequest(uint16_t aIdentifier, uint16_t aSequence, uint32_t aTimeStamp) {
    EchoRequest request{kEchoRequest};
    Store(&request[kIdentifierOffset], aIdentifier);
    Store(&request[kSequenceOffset], aSequence);
    Store(&request[kTimeStampOffset], aTimeStamp);
    // This comes last, as the sum covers the other fields and needs its own two bytes to be zero
    // still.
    Store(&request[kChecksumOffset], CalcIcmpChecksum(request.data(), request.size()));
    return request;
}

std::optional<PingResult> ParseEchoReply(const uint8_t* aDatagram, size_t aLength, uint16_t aIdentifier,
                                         uint16_t aSequence, uint32_t aNow) {
    if (aLength < kShortestIpHeader)
        return std::nullopt;
    // The low four bits count words of four bytes: 5 gives 20, and IP options make it more.
    const size_t ipHeaderSize = (aDatagram[0] & 0x0F) * 4;
    if (ipHeaderSize < kShortestIpHeader || aLength < ipHeaderSize + kEchoHeaderSize)
        return std::nullopt;

    const uint8_t* echo = aDatagram + ipHeaderSize;
    if (echo[0] != kEchoReply || Load<uint16_t>(echo + kIdentifierOffset) != aIdentifier ||
        Load<uint16_t>(echo + kSequenceOffset) != aSequence)
        return std::nullopt;

    PingResult result;
    result.seq = aSequence;
    // Unsigned subtraction outlasts the wrap of the clock: a stamp of 0xFFFFFFF0 read at 0x10
    // gives 32 ms.
    result.rttMs = static_cast<int>(aNow - Load<uint32_t>(echo + kTimeStampOffset));
    // A datagram of 64 bytes with an IP header of 20 gives 32.
    result.dataBytes = static_cast<int>(aLength - ipHeaderSize - kEchoHeaderSize);
    result.ttl = aDatagram[kIpTtlOffset];
    return result;
}
