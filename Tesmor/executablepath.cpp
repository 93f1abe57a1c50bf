#include "Tesmor/executablepath.h"

#include "Tesmor/platform.h"

ExecutablePath GetExecutablePath() {
    constexpr DWORD kLongestPath = 32768;
    std::wstring path(kLongestPath, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), kLongestPath));
    const size_t backslash = path.rfind(L'\\');
    if (backslash == std::wstring::npos)
        return {L".", path};
    return {path.substr(0, backslash), path.substr(backslash + 1)};
}
