#include "Ravlin/message/httputil.h"

#include "Tesmor/text.h"

#include <limits>
#include <new>

namespace {

// The text still has its terminator, so only a failed conversion leaves it empty.
template <class Char>
Char* CopyToArray(const std::basic_string<Char>& aText) {
    Char* copy = aText.empty() ? nullptr : new (std::nothrow) Char[aText.size()];
    if (copy)
        aText.copy(copy, aText.size());
    return copy;
}

template <class Char>
std::basic_string_view<Char> WithTerminator(const Char* aText) {
    return {aText, aText ? std::char_traits<Char>::length(aText) + 1 : 0};
}

} // namespace

wchar_t* CharToWide(const char* aText) {
    return CopyToArray(AnsiToWide(WithTerminator(aText)));
}

char* WideToChar(const wchar_t* aText) {
    return CopyToArray(WideToAnsi(WithTerminator(aText)));
}

std::string_view TrimBlanks(std::string_view aText) {
    return Trim(aText, " ");
}

bool HasLineBreak(std::string_view aText) {
    return aText.find_first_of(kHttpLineEnd) != std::string_view::npos;
}

std::optional<ContentRange> ParseContentRange(std::string_view aValue) {
    const std::vector<std::string_view> fields = Split(aValue, " \t=-/");
    if (fields.size() != 4 || !EqualsNoCase(fields[0], "bytes"))
        return std::nullopt;
    const auto first = ParseNumber<int64_t>(fields[1]);
    const auto last = ParseNumber<int64_t>(fields[2]);
    const auto total = ParseNumber<int64_t>(fields[3]);
    if (!first || !last || (!total && fields[3] != "*"))
        return std::nullopt;
    if (*first > *last || *last >= total.value_or(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
    return ContentRange{*first, *last + 1, total};
}
