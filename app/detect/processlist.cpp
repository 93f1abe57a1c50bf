#include "app/detect/processlist.h"

#include "Tesmor/handle.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>

std::optional<std::vector<DWORD>> FindProcesses(const std::vector<const wchar_t*>& aExeNames) {
    const CKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (!snapshot || !Process32FirstW(snapshot.Get(), &entry))
        return std::nullopt;

    const auto matches = [&entry](const wchar_t* aName) { return _wcsicmp(entry.szExeFile, aName) == 0; };
    std::vector<DWORD> ids;
    do {
        if (std::any_of(aExeNames.begin(), aExeNames.end(), matches))
            ids.push_back(entry.th32ProcessID);
    } while (Process32NextW(snapshot.Get(), &entry));
    return ids;
}
