#include "Tesmor/result.h"
#include "Tesmor/text.h"
#include "Tesmor/util.h"

// Each result is built apart and stored last, because a caller may pass one string as input and output.
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

std::string_view AsView(const void* aBytes, size_t aLength) {
    return {static_cast<const char*>(aBytes), aBytes ? aLength : 0};
}

bool IsUrlSafe(char aChar) {
    const char lower = ToLowerAscii(aChar);
    return (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') ||
           std::string_view("*-._").find(aChar) != std::string_view::npos;
}

// The byte of the "%xx" that the text starts with, if it does.
std::optional<unsigned char> ParseUrlEscape(std::string_view aText) {
    if (aText.size() < 3 || aText[0] != '%')
        return std::nullopt;
    return ParseNumber<unsigned char>(aText.substr(1, 2), 16);
}

} // namespace

void CUtilAPI::Base64Encoder(const void* aBytes, unsigned long aLength, CStringWrapper& aText) {
    std::string text;
    unsigned bits = 0;
    int bitCount = 0;
    for (const unsigned char byte : AsView(aBytes, aLength)) {
        bits = bits << 8 | byte;
        for (bitCount += 8; bitCount >= 6; bitCount -= 6)
            text += kBase64Alphabet[bits >> (bitCount - 6) & 0x3f];
    }
    if (bitCount > 0)
        text += kBase64Alphabet[bits << (6 - bitCount) & 0x3f];
    while (text.size() % 4 != 0)
        text += '=';
    aText = std::move(text);
}

void CUtilAPI::Base64Decoder(const char* aText, CStringWrapper& aBytes) {
    std::string bytes;
    unsigned bits = 0;
    int bitCount = 0;
    for (const char c : TrimLeft(aText ? aText : "", " \t")) {
        const size_t value = kBase64Alphabet.find(c);
        if (value == std::string_view::npos)
            break;
        bits = bits << 6 | value;
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes += static_cast<char>(bits >> bitCount);
        }
    }
    aBytes = std::move(bytes);
}

int CUtilAPI::URLEncode(const void* aBytes, unsigned long aLength, CStringWrapper& aText) {
    if (!aBytes || aLength == 0)
        return RV_ERROR_FAILURE;
    std::string text;
    for (const unsigned char byte : AsView(aBytes, aLength)) {
        if (IsUrlSafe(byte))
            text += byte;
        else if (byte == ' ')
            text += '+';
        else
            text += {'%', kHexDigits[byte >> 4], kHexDigits[byte & 0xf]};
    }
    aText = std::move(text);
    return RV_OK;
}

int CUtilAPI::URLDecode(const char* aText, CStringWrapper& aBytes) {
    if (!aText)
        return RV_ERROR_INVALID_ARG;
    std::string bytes;
    for (std::string_view rest = aText; !rest.empty();) {
        if (const auto escaped = ParseUrlEscape(rest)) {
            bytes += *escaped;
            rest.remove_prefix(3);
        } else {
            bytes += rest[0] == '+' ? ' ' : rest[0];
            rest.remove_prefix(1);
        }
    }
    aBytes = std::move(bytes);
    return RV_OK;
}
