#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

constexpr std::string_view kHttpLineEnd = "\r\n";

// Convert between the ANSI code page and UTF-16. The caller frees the result with delete[]; it is null when
// the conversion fails.
wchar_t* CharToWide(const char* aText);
char* WideToChar(const wchar_t* aText);

// Removes spaces, but not tabs, from both ends.
std::string_view TrimBlanks(std::string_view aText);

// Whether the text would start a new line if it were written into a message head.
bool HasLineBreak(std::string_view aText);

// The bytes from begin up to, but without, end of a file whose whole size may be unknown.
struct ContentRange {
    int64_t begin = 0;
    int64_t end = 0;
    std::optional<int64_t> total;
};

// Reads a "Content-Range" value such as "bytes 100-199/1000" or "bytes 100-199/*".
std::optional<ContentRange> ParseContentRange(std::string_view aValue);
