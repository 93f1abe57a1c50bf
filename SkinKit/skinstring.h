#pragma once

#include <string>
#include <utility>

// The wide text of the kit's interfaces. A null pointer makes the empty text.
class CSkinString {
public:
    CSkinString() = default;
    CSkinString(const wchar_t* aText) : m_text(aText ? aText : L"") {}
    CSkinString(std::wstring aText) : m_text(std::move(aText)) {}

    operator const wchar_t*() const { return m_text.c_str(); }
    bool operator==(const wchar_t* aOther) const { return m_text == (aOther ? aOther : L""); }
    bool operator!=(const wchar_t* aOther) const { return !(*this == aOther); }

    bool IsEmpty() const { return m_text.empty(); }
    const std::wstring& Get() const { return m_text; }

private:
    std::wstring m_text;
};
