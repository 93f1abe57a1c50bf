/*
 * Looks up localised texts by key and fills them in as printf formats, so the arguments of
 * FormatText must fit the text in each language.
 */
#include "app/ui/texts.h"

#include "Morvane/dllresourcemgr.h"

#include <cstdarg>
#include <cwchar>

const char* GetLanguageKey(LANGID aLanguage) {
    switch (aLanguage) {
    case MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED):
        return "zh_CN";
    case MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL):
        return "zh_TW";
    default:
        return "en_US";
    }
}

std::wstring Text(const char* aKey) {
    const wchar_t* text = DllResourceMgr::instance()->LoadStringW(aKey);
    return text ? text : L"";
}

std::wstring FormatText(const char* aKey, ...) {
    const std::wstring format = Text(aKey);
    va_list arguments;
    va_start(arguments, aKey);
    // The first pass only measures. It uses up the argument list, hence the second va_start below.
    // An empty text gives 0 and a format error a negative length.
    const int length = _vscwprintf(format.c_str(), arguments);
    va_end(arguments);
    if (length <= 0)
        return {};

    std::wstring text(length, L'\0');
    va_start(arguments, aKey);
    _vsnwprintf(text.data(), text.size(), format.c_str(), arguments);
    va_end(arguments);
    return text;
}
