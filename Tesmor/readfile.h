#pragma once

#include "Tesmor/handle.h"
#include "Tesmor/text.h"

#include <algorithm>
#include <optional>
#include <string>

// Opens a file that another program may have open for writing. The handle is empty on failure.
inline CKernelHandle OpenForReading(const std::wstring& aPath) {
    return CKernelHandle(CreateFileW(aPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The same for a path in the ANSI code page.
inline CKernelHandle OpenForReading(const std::string& aPath) {
    return OpenForReading(AnsiToWide(aPath));
}

// The first aMaxSize bytes of a file that has just been opened, or all that it has. Nothing for an empty
// handle or a failed read.
inline std::optional<std::string> ReadUpTo(const CKernelHandle& aFile, DWORD aMaxSize) {
    if (!aFile)
        return std::nullopt;
    std::string bytes(std::min(GetFileSize(aFile.Get(), nullptr), aMaxSize), '\0');
    DWORD count = 0;
    if (!ReadFile(aFile.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr))
        return std::nullopt;
    bytes.resize(count);
    return bytes;
}
