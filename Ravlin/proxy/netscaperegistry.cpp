#include "Ravlin/proxy/netscaperegistry.h"

#include "Ravlin/core/bytestream.h"
#include "Ravlin/message/utilobj.h"
#include "Tesmor/log.h"

#include <set>
#include <utility>

namespace {

constexpr uint32_t kMagic = 0x76644441;
constexpr uint16_t kNewestMajorVersion = 1;
constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kDescSize = 32;
constexpr uint32_t kSmallestOffset = 128;
constexpr uint16_t kMaxNameLength = 512;
constexpr uint32_t kMaxValueLength = 2048;
constexpr uint16_t kTypeString = 0x11;
constexpr uint16_t kTypeDeletedBit = 0x80;

template <class... Fields>
void ReadFields(std::string_view aRecord, Fields&... aFields) {
    CNoMallocDataBlock block(aRecord.data(), aRecord.size());
    CByteStreamT<CNoMallocDataBlock, CLittleEndianConvertor> stream(block);
    (stream >> ... >> aFields);
}

} // namespace

bool CNetscapeRegistry::Open(std::string aBytes) {
    m_bytes = std::move(aBytes);
    const auto header = Slice(0, kHeaderSize);
    if (!header)
        return false;
    uint32_t magic = 0;
    uint16_t major = 0;
    uint16_t minor = 0;
    uint32_t nextFree = 0;
    ReadFields(*header, magic, major, minor, nextFree, m_root);

    if (magic != kMagic)
        LOG_TRACE(LOG_ERROR, "CMozillaProfile::OpenRegFile, magic=" << magic);
    else if (major > kNewestMajorVersion)
        LOG_TRACE(LOG_ERROR, "CMozillaProfile::OpenRegFile, verMajor=" << major);
    else if (!nr_InitStdRkeys())
        LOG_TRACE(LOG_ERROR, "CMozillaProfile::OpenRegFile, nr_InitStdRkeys");
    else
        return true;
    m_bytes.clear();
    return false;
}

bool CNetscapeRegistry::nr_InitStdRkeys() {
    m_users = FindKeyOffset(kRoot, "Users");
    m_common = FindKeyOffset(kRoot, "Common");
    m_versionRegistry = FindKeyOffset(kRoot, "Version Registry");
    m_privateArenas = FindKeyOffset(kRoot, "Private Arenas");
    return m_users != kNoKey && m_common != kNoKey && m_versionRegistry != kNoKey &&
           m_privateArenas != kNoKey;
}

CNetscapeRegistry::Key CNetscapeRegistry::FindKeyOffset(Key aParent, std::string_view aName) const {
    const auto parent = ReadKeyDesc(aParent);
    const auto child = parent ? FindAtLevel(parent->firstChild, aName) : std::nullopt;
    return child ? child->location : kNoKey;
}

std::optional<std::string> CNetscapeRegistry::GetString(std::string_view aName, Key aKey) const {
    const auto key = ReadKeyDesc(aKey);
    const auto entry = key ? FindAtLevel(key->value, aName) : std::nullopt;
    if (!entry || entry->type != kTypeString || entry->valueLength > kMaxValueLength)
        return std::nullopt;
    const auto bytes = Slice(entry->value, entry->valueLength);
    if (!bytes)
        return std::nullopt;
    return bytes->empty() ? std::string() : std::string(bytes->substr(0, bytes->size() - 1));
}

CNetscapeRegistry::Key CNetscapeRegistry::StdRootOffset(Key aKey) const {
    switch (aKey) {
    case kUsers:
        return m_users;
    case kCommon:
        return m_common;
    case kPrivateArenas:
        return m_privateArenas;
    case kRoot:
        return m_root;
    case kVersionRegistry:
        return m_versionRegistry;
    default:
        return kNoKey;
    }
}

std::optional<std::string_view> CNetscapeRegistry::Slice(uint32_t aOffset, uint32_t aLength) const {
    if (aOffset > m_bytes.size() || aLength > m_bytes.size() - aOffset)
        return std::nullopt;
    return std::string_view(m_bytes).substr(aOffset, aLength);
}

std::optional<CNetscapeRegistry::Desc> CNetscapeRegistry::ReadDesc(uint32_t aOffset) const {
    const auto record = Slice(aOffset, kDescSize);
    if (!record)
        return std::nullopt;
    Desc desc;
    ReadFields(*record, desc.location, desc.name, desc.nameLength, desc.type, desc.next, desc.firstChild,
               desc.value, desc.valueLength);
    if (desc.location != aOffset || (desc.type & kTypeDeletedBit))
        return std::nullopt;
    return desc;
}

std::optional<CNetscapeRegistry::Desc> CNetscapeRegistry::ReadKeyDesc(Key aKey) const {
    const Key offset = aKey < kSmallestOffset ? StdRootOffset(aKey) : aKey;
    return offset != kNoKey ? ReadDesc(offset) : std::nullopt;
}

std::optional<CNetscapeRegistry::Desc> CNetscapeRegistry::FindAtLevel(uint32_t aFirst,
                                                                      std::string_view aName) const {
    const std::string terminatedName = std::string(aName) + '\0';
    std::set<uint32_t> visited;
    for (uint32_t offset = aFirst; offset != 0 && visited.insert(offset).second;) {
        const auto desc = ReadDesc(offset);
        if (!desc || desc->nameLength > kMaxNameLength)
            break;
        const auto name = Slice(desc->name, desc->nameLength);
        if (!name)
            break;
        if (*name == terminatedName)
            return desc;
        offset = desc->next;
    }
    return std::nullopt;
}
