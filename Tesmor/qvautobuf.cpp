#include "Tesmor/qvautobuf.h"

#include "Tesmor/log.h"
#include "Tesmor/result.h"

#include <exception>

namespace {

constexpr size_t kInitialCapacity = 1024;

} // namespace

CQVAutoBuf::CQVAutoBuf() {
    m_bytes.reserve(kInitialCapacity);
}

CQVAutoBuf::CQVAutoBuf(const CQVAutoBuf&) = default;

CQVAutoBuf& CQVAutoBuf::operator=(const CQVAutoBuf&) = default;

CQVAutoBuf::~CQVAutoBuf() = default;

char* CQVAutoBuf::GetBuffer() {
    return m_bytes.data();
}

DWORD CQVAutoBuf::GetBufferWriteOffset() const {
    return static_cast<DWORD>(m_bytes.size());
}

int CQVAutoBuf::Write(const void* aBytes, DWORD aLength, DWORD* aCount) {
    if (aCount)
        *aCount = 0;
    LOG_ASSERT_RETURN(aBytes || aLength == 0, RV_ERROR_INVALID_ARG);
    if (aLength > MAXDWORD - m_bytes.size())
        return RV_ERROR_OUT_OF_MEMORY;
    try {
        const char* bytes = static_cast<const char*>(aBytes);
        m_bytes.insert(m_bytes.end(), bytes, bytes + aLength);
    } catch (const std::exception&) {
        return RV_ERROR_OUT_OF_MEMORY;
    }
    if (aCount)
        *aCount = aLength;
    return RV_OK;
}

int CQVAutoBuf::Read(void*, DWORD, DWORD*, int) {
    LOG_ASSERT_FAILED("FALSE");
    return RV_ERROR_NOT_IMPLEMENTED;
}

CDataPackage* CQVAutoBuf::Change2Package() const {
    if (m_bytes.empty())
        return nullptr;
    return CDataPackage(std::string_view(m_bytes.data(), m_bytes.size())).DuplicatePackage();
}

CStringWrapper CQVAutoBuf::Change2String() const {
    return {m_bytes.begin(), m_bytes.end()};
}
