#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

// What the program and the process that evaluates a script for it say to each other through two pipes, whose
// handles in the evaluator its command line names, the question's and then the answer's, each in hexadecimal
// with kPacHandleDigits digits. Each text travels as its length, 4 bytes with the lowest first, and then its
// bytes. The question is four texts: the script, the URL, the host and the local address. The answer is the
// byte kPacScriptStarts once the engine is up and the script is about to load, then one byte, the outcome,
// and one text, the script's result.
constexpr char kPacEvaluatorFileName[] = "RavlinPac.exe";
constexpr char kPacScriptStarts = 'S';
constexpr int kPacHandleDigits = 16;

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
