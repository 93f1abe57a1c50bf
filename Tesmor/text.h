#pragma once

#include "Tesmor/platform.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Small text tools. Case and white space are those of ASCII, whatever the locale, as protocols and file
// formats need. A returned view points into the argument.

constexpr std::string_view kWhiteSpace = " \t\r\n";

constexpr char ToLowerAscii(char aChar) {
    return aChar >= 'A' && aChar <= 'Z' ? static_cast<char>(aChar - 'A' + 'a') : aChar;
}

inline std::string ToLowerAscii(std::string_view aText) {
    std::string lower(aText);
    for (char& c : lower)
        c = ToLowerAscii(c);
    return lower;
}

constexpr bool EqualsNoCase(std::string_view aLeft, std::string_view aRight) {
    if (aLeft.size() != aRight.size())
        return false;
    for (size_t i = 0; i < aLeft.size(); ++i) {
        if (ToLowerAscii(aLeft[i]) != ToLowerAscii(aRight[i]))
            return false;
    }
    return true;
}

constexpr bool StartsWith(std::string_view aText, std::string_view aPrefix) {
    return aText.substr(0, aPrefix.size()) == aPrefix;
}

constexpr bool StartsWithNoCase(std::string_view aText, std::string_view aPrefix) {
    return EqualsNoCase(aText.substr(0, aPrefix.size()), aPrefix);
}

constexpr bool EndsWith(std::string_view aText, std::string_view aSuffix) {
    return aText.size() >= aSuffix.size() && aText.substr(aText.size() - aSuffix.size()) == aSuffix;
}

constexpr bool EndsWithNoCase(std::string_view aText, std::string_view aSuffix) {
    return aText.size() >= aSuffix.size() &&
           EqualsNoCase(aText.substr(aText.size() - aSuffix.size()), aSuffix);
}

// The position of the first match at or after aFrom, or npos.
constexpr size_t FindNoCase(std::string_view aText, std::string_view aWanted, size_t aFrom = 0) {
    for (size_t i = aFrom; i <= aText.size(); ++i) {
        if (StartsWithNoCase(aText.substr(i), aWanted))
            return i;
    }
    return std::string_view::npos;
}

constexpr std::string_view TrimLeft(std::string_view aText, std::string_view aChars = kWhiteSpace) {
    return aText.substr(std::min(aText.find_first_not_of(aChars), aText.size()));
}

constexpr std::string_view TrimRight(std::string_view aText, std::string_view aChars = kWhiteSpace) {
    const size_t last = aText.find_last_not_of(aChars);
    return aText.substr(0, last == std::string_view::npos ? 0 : last + 1);
}

constexpr std::string_view Trim(std::string_view aText, std::string_view aChars = kWhiteSpace) {
    return TrimLeft(TrimRight(aText, aChars), aChars);
}

// Cuts the text at every one of the separator characters. Empty pieces are left out.
inline std::vector<std::string_view> Split(std::string_view aText, std::string_view aSeparators) {
    std::vector<std::string_view> pieces;
    while (!(aText = TrimLeft(aText, aSeparators)).empty()) {
        pieces.push_back(aText.substr(0, aText.find_first_of(aSeparators)));
        aText.remove_prefix(pieces.back().size());
    }
    return pieces;
}

// The whole text as an integer. Nothing for white space, a plus sign, a base prefix, trailing characters or a
// value that T cannot hold.
template <class T>
std::optional<T> ParseNumber(std::string_view aText, int aBase = 10) {
    T value{};
    const char* end = aText.data() + aText.size();
    const auto [stop, error] = std::from_chars(aText.data(), end, value, aBase);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

inline std::wstring NarrowToWide(std::string_view aText, UINT aCodePage) {
    const int length = static_cast<int>(aText.size());
    if (length == 0)
        return {};
    const int needed = MultiByteToWideChar(aCodePage, 0, aText.data(), length, nullptr, 0);
    std::wstring wide(needed, L'\0');
    MultiByteToWideChar(aCodePage, 0, aText.data(), length, wide.data(), needed);
    return wide;
}

inline std::string WideToNarrow(std::wstring_view aText, UINT aCodePage) {
    const int length = static_cast<int>(aText.size());
    if (length == 0)
        return {};
    const int needed = WideCharToMultiByte(aCodePage, 0, aText.data(), length, nullptr, 0, nullptr, nullptr);
    std::string narrow(needed, '\0');
    WideCharToMultiByte(aCodePage, 0, aText.data(), length, narrow.data(), needed, nullptr, nullptr);
    return narrow;
}

inline std::wstring Utf8ToWide(std::string_view aText) {
    return NarrowToWide(aText, CP_UTF8);
}

// A null text counts as empty.
inline std::wstring Utf8CStrToWide(const char* aText) {
    return aText ? Utf8ToWide(aText) : std::wstring();
}

inline std::wstring AnsiToWide(std::string_view aText) {
    return NarrowToWide(aText, CP_ACP);
}

inline std::string WideToUtf8(std::wstring_view aText) {
    return WideToNarrow(aText, CP_UTF8);
}

inline std::string WideToAnsi(std::wstring_view aText) {
    return WideToNarrow(aText, CP_ACP);
}
