#include "Tesmor/qvfilesimple.h"

#include "Tesmor/log.h"
#include "Tesmor/result.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int ToErrno(DWORD aWindowsError) {
    switch (aWindowsError) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
        return EINVAL;
    default:
        return EIO;
    }
}

int ToResult(BOOL aSucceeded) {
    if (aSucceeded)
        return RV_OK;
    errno = ToErrno(GetLastError());
    return RV_ERROR_FAILURE;
}

} // namespace

int CQVFileSimple::fopen(const CStringWrapper& aName, const CStringWrapper& aMode) {
    if (m_file) {
        LOG_ASSERT_FAILED("m_file == INVALID_HANDLE_VALUE");
        return RV_ERROR_ALREADY_INITIALIZED;
    }

    m_name = aName;
    if (aMode.find('a') != std::string::npos)
        m_mode = Mode::Append;
    else
        m_mode = aMode.find('w') != std::string::npos ? Mode::Write : Mode::Read;

    const bool reads = m_mode == Mode::Read;
    m_file.Reset(CreateFileA(aName.c_str(), reads ? GENERIC_READ : GENERIC_WRITE, 0, nullptr,
                             reads ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_file) {
        errno = ToErrno(GetLastError());
        LOG_TRACE(LOG_WARN, "CQVFileSimple::fopen,file=" << aName << ",flag=" << aMode
                                                         << ",err=" << std::strerror(errno));
        return RV_ERROR_FILE_OPEN_FAILED;
    }
    if (m_mode == Mode::Append)
        fseek(0, SEEK_END);
    return RV_OK;
}

int CQVFileSimple::fclose() {
    m_file.Reset();
    return RV_OK;
}

int CQVFileSimple::fseek(std::int64_t aOffset, int aOrigin) {
    if (!m_file)
        return RV_ERROR_INVALID_STATE;
    LARGE_INTEGER offset;
    offset.QuadPart = aOffset;
    const DWORD origin = aOrigin == SEEK_SET ? FILE_BEGIN : aOrigin == SEEK_CUR ? FILE_CURRENT : FILE_END;
    return ToResult(SetFilePointerEx(m_file.Get(), offset, nullptr, origin));
}

int CQVFileSimple::fflush() {
    if (!m_file)
        return RV_ERROR_INVALID_STATE;
    // Windows refuses to flush a handle that cannot write, and such a file has nothing to lose.
    return m_mode == Mode::Read ? RV_OK : ToResult(FlushFileBuffers(m_file.Get()));
}

int CQVFileSimple::fwrite(const void* aBytes, unsigned long aLength) {
    if (!m_file || !aBytes)
        return 0;
    if (m_mode == Mode::Append)
        fseek(0, SEEK_END);
    DWORD written = 0;
    WriteFile(m_file.Get(), aBytes, aLength, &written, nullptr);
    return static_cast<int>(written);
}

int CQVFileSimple::fread(void* aBytes, unsigned long aLength) {
    DWORD read = 0;
    if (m_file && aBytes)
        ReadFile(m_file.Get(), aBytes, aLength, &read, nullptr);
    return static_cast<int>(read);
}

std::int64_t CQVFileSimple::ftell() {
    LARGE_INTEGER position;
    return m_file && SetFilePointerEx(m_file.Get(), {}, &position, FILE_CURRENT) ? position.QuadPart : -1;
}

int CQVFileSimple::fEof() {
    LARGE_INTEGER size;
    return !m_file || !GetFileSizeEx(m_file.Get(), &size) || ftell() >= size.QuadPart;
}

int CQVFileSimple::Lock(unsigned long, unsigned long) {
    return RV_OK;
}

int CQVFileSimple::SetBufferSize(int aSize) {
    return aSize;
}
