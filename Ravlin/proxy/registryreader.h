#pragma once

#include "Tesmor/handle.h"

#include <optional>
#include <string>

// Read-only access to one key of the Windows registry. A value of more than aMaxSize bytes counts as missing.
class CRegistryReader {
public:
    CRegistryReader(HKEY aRoot, const char* aPath);

    bool IsOpen() const { return static_cast<bool>(m_key); }

    std::optional<std::string> ReadBytes(const char* aName, DWORD aMaxSize) const;

    // The text up to its terminator, or all of it when it was stored without one.
    std::optional<std::string> ReadText(const char* aName, DWORD aMaxSize) const;

    std::optional<DWORD> ReadNumber(const char* aName) const;

private:
    CRegistryKey m_key;
};
