#include "Tesmor/qvbufferfile.h"

#include "Tesmor/log.h"
#include "Tesmor/result.h"
#include "Tesmor/timevalue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::int64_t kWriteOutDelaySec = 5;

std::int64_t GetNowSec() {
    return CTimeValueWrapper::GetTimeOfDay().GetSec();
}

} // namespace

CQVBufferFile::~CQVBufferFile() {
    fclose();
}

int CQVBufferFile::fopen(const CStringWrapper& aName, const CStringWrapper& aMode) {
    if (m_file) {
        LOG_ASSERT_FAILED("m_file.Get() == NULL");
        return RV_ERROR_INVALID_STATE;
    }
    m_file = std::make_unique<CQVFileSimple>();
    if (const int result = m_file->fopen(aName, aMode); RV_FAILED(result))
        return result;

    m_reads = aMode.find('r') != std::string::npos;
    m_name = aName;
    m_lastWriteOutSec = GetNowSec();
    return RV_OK;
}

int CQVBufferFile::fclose() {
    const bool complete = WriteOut();
    m_file.reset();
    // Nothing is buffered for writing until the next fopen has succeeded.
    m_reads = true;
    m_buffered = m_readPosition = 0;
    return complete ? RV_OK : RV_ERROR_FAILURE;
}

int CQVBufferFile::fseek(std::int64_t aOffset, int aOrigin) {
    LOG_ASSERT_RETURN(m_file, RV_ERROR_INVALID_STATE);

    int result = GetUnwritten() > 0 ? fflush() : RV_OK;
    if (RV_SUCCEEDED(result))
        result = m_file->fseek(aOrigin == SEEK_CUR ? aOffset - GetUndelivered() : aOffset, aOrigin);
    if (RV_FAILED(result)) {
        LOG_TRACE_THIS(LOG_INFO, "offset=" << aOffset << ", errrason=" << std::strerror(errno));
        return RV_ERROR_FAILURE;
    }
    m_buffered = m_readPosition = 0;
    return RV_OK;
}

int CQVBufferFile::fflush() {
    LOG_ASSERT_RETURN(m_file, RV_ERROR_INVALID_STATE);
    return WriteOut() ? m_file->fflush() : RV_ERROR_FAILURE;
}

int CQVBufferFile::fwrite(const void* aBytes, unsigned long aLength) {
    LOG_ASSERT_RETURN(m_file, -1);
    if (m_reads || !aBytes)
        return m_file->fwrite(aBytes, aLength);

    unsigned long taken = 0;
    do {
        const unsigned long size =
            std::min<unsigned long>(aLength - taken, std::max(m_bufferSize - m_buffered, 0));
        std::memcpy(m_buffer + m_buffered, static_cast<const char*>(aBytes) + taken, size);
        m_buffered += size;
        taken += size;

        const bool goesOut = m_buffered >= m_bufferSize || (taken == aLength && IsWriteOutDue());
        if (goesOut && !WriteOut()) {
            // The caller still has this call's bytes, and learns from the count which of them to offer again.
            const int refused = std::min<int>(m_buffered, size);
            m_buffered -= refused;
            return static_cast<int>(taken - refused);
        }
    } while (taken < aLength);
    return static_cast<int>(taken);
}

int CQVBufferFile::fread(void* aBytes, unsigned long aLength) {
    LOG_ASSERT_RETURN(m_file, -1);
    if (!m_reads || !aBytes)
        return m_file->fread(aBytes, aLength);

    unsigned long delivered = 0;
    while (delivered < aLength) {
        if (GetUndelivered() == 0) {
            m_readPosition = 0;
            m_buffered = m_file->fread(m_buffer, m_bufferSize);
            if (m_buffered == 0)
                break;
        }
        const unsigned long size = std::min<unsigned long>(aLength - delivered, GetUndelivered());
        std::memcpy(static_cast<char*>(aBytes) + delivered, m_buffer + m_readPosition, size);
        m_readPosition += size;
        delivered += size;
    }
    return static_cast<int>(delivered);
}

std::int64_t CQVBufferFile::ftell() {
    LOG_ASSERT_RETURN(m_file, -1);
    return m_file->ftell() + GetUnwritten() - GetUndelivered();
}

int CQVBufferFile::fEof() {
    LOG_ASSERT_RETURN(m_file, 1);
    return GetUndelivered() == 0 && m_file->fEof();
}

int CQVBufferFile::Lock(unsigned long aOffset, unsigned long aLength) {
    LOG_ASSERT_RETURN(m_file, RV_ERROR_INVALID_ARG);
    return m_file->Lock(aOffset, aLength);
}

int CQVBufferFile::SetBufferSize(int aSize) {
    m_bufferSize = std::clamp(aSize, kMinBufferSize, kMaxBufferSize);
    return aSize;
}

bool CQVBufferFile::WriteOut() {
    if (GetUnwritten() == 0)
        return true;
    const int written = m_file->fwrite(m_buffer, m_buffered);
    m_buffered -= written;
    std::memmove(m_buffer, m_buffer + written, m_buffered);
    m_lastWriteOutSec = GetNowSec();
    return m_buffered == 0;
}

bool CQVBufferFile::IsWriteOutDue() const {
    return GetNowSec() > m_lastWriteOutSec + kWriteOutDelaySec;
}
