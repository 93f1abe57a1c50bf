#include "Ravlin/proxy/registryreader.h"

#include <cstring>

CRegistryReader::CRegistryReader(HKEY aRoot, const char* aPath) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(aRoot, aPath, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS)
        m_key.Reset(key);
}

std::optional<std::string> CRegistryReader::ReadBytes(const char* aName, DWORD aMaxSize) const {
    std::string bytes(aMaxSize, '\0');
    DWORD size = aMaxSize;
    if (RegQueryValueExA(m_key.Get(), aName, nullptr, nullptr, reinterpret_cast<BYTE*>(bytes.data()),
                         &size) != ERROR_SUCCESS)
        return std::nullopt;
    bytes.resize(size);
    return bytes;
}

std::optional<std::string> CRegistryReader::ReadText(const char* aName, DWORD aMaxSize) const {
    const auto bytes = ReadBytes(aName, aMaxSize);
    if (!bytes)
        return std::nullopt;
    return bytes->substr(0, bytes->find('\0'));
}

std::optional<DWORD> CRegistryReader::ReadNumber(const char* aName) const {
    DWORD number = 0;
    const auto bytes = ReadBytes(aName, sizeof number);
    if (!bytes)
        return std::nullopt;
    std::memcpy(&number, bytes->data(), bytes->size());
    return number;
}
