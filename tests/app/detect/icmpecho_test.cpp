#include "app/detect/icmpecho.h"

#include "app/detect/pingunit.h"
#include "tests/support/testing.h"

#include <vector>

namespace {

constexpr uint16_t kIdentifier = 0x1234;
constexpr uint16_t kSequence = 0xFFFE;
constexpr uint32_t kSent = 0xFFFFFFF0;

std::vector<uint8_t> MakeReply(uint8_t aIpHeaderWords) {
    std::vector<uint8_t> datagram(aIpHeaderWords * 4);
    datagram[0] = 0x40 | aIpHeaderWords;
    datagram[8] = 57;
    EchoRequest echo = BuildEchoRequest(kIdentifier, kSequence, kSent);
    echo[0] = 0;
    datagram.insert(datagram.end(), echo.begin(), echo.end());
    return datagram;
}

std::optional<PingResult> Parse(const std::vector<uint8_t>& aDatagram, size_t aLength) {
    return ParseEchoReply(aDatagram.data(), aLength, kIdentifier, kSequence, kSent + 20);
}

} // namespace

TEST_CASE("an echo request has its fields little-endian and a checksum that adds up") {
    const EchoRequest expected = {8, 0, 0xD3, 0xED, 0x34, 0x12, 0xFE, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF};
    CHECK(BuildEchoRequest(kIdentifier, kSequence, kSent) == expected);
    CHECK(CalcIcmpChecksum(expected.data(), expected.size()) == 0);
}

TEST_CASE("a reply is read behind an IP header of any length, unless it is cut inside its headers") {
    for (const uint8_t words : {5, 6, 15}) {
        const std::vector<uint8_t> reply = MakeReply(words);
        const size_t headers = words * 4 + 12;
        for (size_t length = 0; length <= reply.size(); ++length) {
            test::CheckRow(std::to_string(words) + " words, " + std::to_string(length) + " bytes", [&] {
                const auto result = Parse(reply, length);
                REQUIRE(result.has_value() == (length >= headers));
                if (result) {
                    CHECK(result->seq == kSequence);
                    CHECK(result->rttMs == 20);
                    CHECK(result->dataBytes == static_cast<int>(length - headers));
                    CHECK(result->ttl == 57);
                }
            });
        }
    }
}

TEST_CASE("a datagram of another type, identifier or sequence, or with too short an IP header, is ignored") {
    for (const size_t offset : {20, 24, 25, 26, 27}) {
        CAPTURE(offset);
        std::vector<uint8_t> reply = MakeReply(5);
        reply[offset] ^= 8;
        CHECK_FALSE(Parse(reply, reply.size()));
    }
    const std::vector<uint8_t> reply = MakeReply(4);
    CHECK_FALSE(Parse(reply, reply.size()));
}

TEST_CASE("loss in percent is exact, and the delay is the mean of the replies alone") {
    for (int failures = 0; failures <= 100; ++failures)
        CHECK(PingTally{100, failures, 0}.LossPercent() == failures);
    CHECK(PingTally{3, 2, 0}.LossPercent() == 66);
    CHECK(PingTally{4, 1, 62}.AverageDelay() == 20);
    CHECK(PingTally{5, 5, 0}.AverageDelay() == 0);
    CHECK(PingTally{}.LossPercent() == 0);
}
