#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// What the program and the process that evaluates a script for it say to each other through its standard
// input and output. Each text travels as its length, 4 bytes with the lowest first, and then its bytes. The
// question is four texts: the script, the URL, the host and the local address; the answer is one byte, the
// outcome, and one text, the script's result.
constexpr char kPacEvaluatorFileName[] = "RavlinPac.exe";

inline std::string PackPacTexts(std::initializer_list<std::string_view> aTexts) {
    std::string packed;
    for (const std::string_view text : aTexts) {
        const auto size = static_cast<uint32_t>(text.size());
        for (int shift = 0; shift < 32; shift += 8)
            packed += static_cast<char>(size >> shift & 0xFF);
        packed += text;
    }
    return packed;
}

// Takes the next text off the front. Nothing when the data is cut short.
inline std::optional<std::string> UnpackPacText(std::string_view& aData) {
    if (aData.size() < 4)
        return std::nullopt;
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
        size |= static_cast<uint32_t>(static_cast<unsigned char>(aData[i])) << (8 * i);
    aData.remove_prefix(4);
    if (aData.size() < size)
        return std::nullopt;
    std::string text(aData.substr(0, size));
    aData.remove_prefix(size);
    return text;
}
