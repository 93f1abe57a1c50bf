#include "Tesmor/util.h"

#include <algorithm>
#include <cstring>

// MD5 as RFC 1321 defines it. Its words are little-endian, like those of every Windows machine.
namespace {

constexpr size_t kBlockSize = sizeof(CUtilAPI::MD5_CTX::buffer);
constexpr size_t kDigestSize = sizeof(CUtilAPI::MD5_CTX::digest);

// Entry i is the whole part of 2^32 * |sin(i + 1)|.
constexpr std::uint32_t kSines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kRotations[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

std::uint32_t RotateLeft(std::uint32_t aValue, int aBits) {
    return aValue << aBits | aValue >> (32 - aBits);
}

void DigestBuffer(CUtilAPI::MD5_CTX& aContext) {
    std::uint32_t words[16];
    std::memcpy(words, aContext.buffer, kBlockSize);

    auto [a, b, c, d] = aContext.state;
    for (int step = 0; step < 64; ++step) {
        const int round = step / 16;
        std::uint32_t sum = a + kSines[step];
        if (round == 0)
            sum += ((b & c) | (~b & d)) + words[step];
        else if (round == 1)
            sum += ((b & d) | (c & ~d)) + words[(5 * step + 1) % 16];
        else if (round == 2)
            sum += (b ^ c ^ d) + words[(3 * step + 5) % 16];
        else
            sum += (c ^ (b | ~d)) + words[7 * step % 16];
        a = d;
        d = c;
        c = b;
        b += RotateLeft(sum, kRotations[round][step % 4]);
    }
    aContext.state[0] += a;
    aContext.state[1] += b;
    aContext.state[2] += c;
    aContext.state[3] += d;
}

size_t GetBufferedSize(const CUtilAPI::MD5_CTX& aContext) {
    return aContext.count[0] / 8 % kBlockSize;
}

} // namespace

void CUtilAPI::MD5Init(MD5_CTX* aContext) {
    *aContext = {{0, 0}, {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, {}, {}};
}

void CUtilAPI::MD5Update(MD5_CTX* aContext, const void* aBytes, unsigned long aLength) {
    const auto* bytes = static_cast<const unsigned char*>(aBytes);
    while (bytes && aLength > 0) {
        const size_t buffered = GetBufferedSize(*aContext);
        const size_t size = std::min<size_t>(aLength, kBlockSize - buffered);
        std::memcpy(aContext->buffer + buffered, bytes, size);
        bytes += size;
        aLength -= size;

        // No piece crosses a block border, so the low word passes through exactly 0 when it overflows.
        aContext->count[0] += size * 8;
        if (aContext->count[0] == 0)
            ++aContext->count[1];
        if (buffered + size == kBlockSize)
            DigestBuffer(*aContext);
    }
}

void CUtilAPI::MD5Final(MD5_CTX* aContext) {
    const std::uint32_t messageBits[] = {aContext->count[0], aContext->count[1]};
    MD5Update(aContext, "\x80", 1);
    while (GetBufferedSize(*aContext) != kBlockSize - sizeof(messageBits))
        MD5Update(aContext, "\0", 1);
    MD5Update(aContext, messageBits, sizeof(messageBits));
    std::memcpy(aContext->digest, aContext->state, kDigestSize);
}

unsigned char* CUtilAPI::MD5(const void* aBytes, unsigned long aLength, unsigned char* aDigest) {
    static unsigned char s_defaultDigest[kDigestSize];

    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, aBytes, aLength);
    MD5Final(&context);
    unsigned char* digest = aDigest ? aDigest : s_defaultDigest;
    std::memcpy(digest, context.digest, kDigestSize);
    return digest;
}
