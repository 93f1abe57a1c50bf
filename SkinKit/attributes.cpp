#include "SkinKit/attributes.h"

#include "Tesmor/text.h"

#include <array>

namespace {

std::array<LONG, 4> ParseNumbers(std::wstring_view aValue) {
    const std::string text = WideToUtf8(aValue);
    const auto pieces = Split(text, ", ");
    std::array<LONG, 4> numbers = {};
    // With 16 bits, no sum of lengths can overflow.
    for (size_t i = 0; i < std::min(pieces.size(), numbers.size()); ++i)
        numbers[i] = ParseNumber<short>(pieces[i]).value_or(0);
    return numbers;
}

std::wstring_view FindField(std::wstring_view aValue, std::wstring_view aOpening) {
    const size_t start = aValue.find(aOpening);
    if (start == std::wstring_view::npos)
        return {};
    aValue.remove_prefix(start + aOpening.size());
    return aValue.substr(0, aValue.find(L'\''));
}

} // namespace

int ParseInt(std::wstring_view aValue) {
    return ParseNumbers(aValue)[0];
}

SIZE ParseSize(std::wstring_view aValue) {
    const auto numbers = ParseNumbers(aValue);
    return {numbers[0], numbers[1]};
}

RECT ParseRect(std::wstring_view aValue) {
    const auto numbers = ParseNumbers(aValue);
    return {numbers[0], numbers[1], numbers[2], numbers[3]};
}

SkinColor ParseColor(std::wstring_view aValue) {
    return ParseNumber<SkinColor>(TrimLeft(WideToUtf8(aValue), "#"), 16).value_or(0);
}

SkinPicture ParsePicture(std::wstring_view aValue) {
    const std::wstring_view file = FindField(aValue, L"file='");
    return {std::wstring(file.empty() ? aValue : file), ParseRect(FindField(aValue, L"source='")),
            ParseRect(FindField(aValue, L"corner='"))};
}

Alignment ParseAlignment(std::wstring_view aValue) {
    if (aValue == L"center")
        return Alignment::Center;
    return aValue == L"right" || aValue == L"bottom" ? Alignment::End : Alignment::Start;
}
