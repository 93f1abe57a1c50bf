#pragma once

#include "Tesmor/platform.h"

#include <string>

// "zh_CN", "zh_TW" or "en_US".
const char* GetLanguageKey(LANGID aLanguage);

// The localised text of a key; empty when there is none.
std::wstring Text(const char* aKey);

// The same as a wide printf format. The result may have any length.
std::wstring FormatText(const char* aKey, ...);
