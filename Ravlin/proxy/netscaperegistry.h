#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reads Netscape's registry file, a tree of keys and values in records of 32 bytes. It takes any bytes: a
// lookup that meets a damaged record, or one that it has met before, fails.
//
// A key is known by its offset in the file. kNoKey is the answer of a failed lookup, and fails every lookup
// that starts from it.
class CNetscapeRegistry {
public:
    using Key = uint32_t;

    // Numbers that are too small to be offsets stand for the standard keys.
    static constexpr Key kNoKey = 0;
    static constexpr Key kUsers = 1;
    static constexpr Key kCommon = 2;
    static constexpr Key kPrivateArenas = 4;
    static constexpr Key kRoot = 32;
    static constexpr Key kVersionRegistry = 33;

    // Takes the content of the file. False unless its header is sound and it has the four standard keys.
    bool Open(std::string aBytes);

    Key FindKeyOffset(Key aParent, std::string_view aName) const;
    std::optional<std::string> GetString(std::string_view aName, Key aKey) const;

private:
    struct Desc {
        uint32_t location = 0;
        uint32_t name = 0;
        uint16_t nameLength = 0;
        uint16_t type = 0;
        uint32_t next = 0;
        uint32_t firstChild = 0;
        // The first entry of a key, or the bytes of an entry.
        uint32_t value = 0;
        uint32_t valueLength = 0;
    };

    bool nr_InitStdRkeys();
    Key StdRootOffset(Key aKey) const;
    std::optional<std::string_view> Slice(uint32_t aOffset, uint32_t aLength) const;
    std::optional<Desc> ReadDesc(uint32_t aOffset) const;
    std::optional<Desc> ReadKeyDesc(Key aKey) const;
    std::optional<Desc> FindAtLevel(uint32_t aFirst, std::string_view aName) const;

    std::string m_bytes;
    Key m_root = kNoKey;
    Key m_users = kNoKey;
    Key m_common = kNoKey;
    Key m_versionRegistry = kNoKey;
    Key m_privateArenas = kNoKey;
};
