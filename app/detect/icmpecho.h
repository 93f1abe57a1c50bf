#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

// The wire format of ICMP echo. The identifier, sequence and time stamp travel little-endian: only their
// sender reads them.

// One echo that was answered.
struct PingResult {
    int seq = 0;
    int rttMs = 0;
    int dataBytes = 0;
    int ttl = 0;
};

using EchoRequest = std::array<uint8_t, 44>;

EchoRequest BuildEchoRequest(uint16_t aIdentifier, uint16_t aSequence, uint32_t aTimeStamp);

// Reads a datagram, which starts with its IP header, received at the time aNow.
// Answers nothing unless it is the reply to the request with this identifier and sequence.
std::optional<PingResult> ParseEchoReply(const uint8_t* aDatagram, size_t aLength, uint16_t aIdentifier,
                                         uint16_t aSequence, uint32_t aNow);

// The checksum of RFC 1071, to be stored little-endian.
uint16_t CalcIcmpChecksum(const uint8_t* aData, size_t aLength);
