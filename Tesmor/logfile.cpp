#include "Tesmor/logfile.h"

#include "Tesmor/timevalue.h"

#include <cstdio>

namespace {

constexpr std::string_view kEndMarker =
    "**************  This is the end of current log message  **************\r\n";
constexpr std::string_view kFooter =
    "-----------------------------  FILE END  -----------------------------\r\n";

} // namespace

class CLogFile::CLock {
public:
    explicit CLock(CLogFile& aFile) : m_mutex(aFile.m_mutex.Get()) {
        if (WaitForSingleObject(m_mutex, INFINITE) == WAIT_ABANDONED)
            aFile.FinishWrite_l();
    }

    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;
    ~CLock() { ReleaseMutex(m_mutex); }

private:
    const HANDLE m_mutex;
};

CLogFile::CLogFile() : m_mutex(CreateMutexW(nullptr, FALSE, nullptr)) {}

void CLogFile::Open(const std::wstring& aPath, DWORD aSizeCap) {
    CLock lock(*this);
    if (m_file || !m_mutex)
        return;
    m_file.Reset(CreateFileW(aPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    m_sizeCap = aSizeCap;
    if (m_file)
        Restart_l();
}

void CLogFile::WriteLine(const char* aLevel, const char* aText) {
    CLock lock(*this);
    if (!m_file)
        return;

    SYSTEMTIME now;
    GetLocalTime(&now);
    const int msec = CTimeValueWrapper::GetTimeOfDay().GetUsec() / 1000;
    char line[kMaxLineLength];
    const int length = _snprintf(line, sizeof(line), "[%04d-%02d-%02d %02d:%02d:%02d.%03d][t=%lu][%s]%s\n",
                                 now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, msec,
                                 GetCurrentThreadId(), aLevel, aText);
    if (length <= 0)
        return;

    if (m_offset >= m_sizeCap)
        Restart_l();
    Append_l({line, static_cast<size_t>(length)});
}

void CLogFile::Restart_l() {
    char header[64];
    const int length =
        _snprintf(header, sizeof(header), "Current Program PID = %lu\n", GetCurrentProcessId());
    m_offset = 0;
    Append_l({header, static_cast<size_t>(length)});
}

void CLogFile::Append_l(std::string_view aLine) {
    DWORD length = 0;
    for (const char c : aLine) {
        if (c == '\n')
            m_pending[length++] = '\r';
        m_pending[length++] = c;
    }
    const std::string_view trailer = m_offset + length < m_sizeCap ? kEndMarker : kFooter;
    length += trailer.copy(m_pending + length, kTrailerLength);

    m_pendingOffset = m_offset;
    m_pendingLength = length;
    FinishWrite_l();
}

// Doing this twice for one line does no harm, so it does not matter where a killed thread stopped.
void CLogFile::FinishWrite_l() {
    static_assert(kEndMarker.size() == kTrailerLength && kFooter.size() == kTrailerLength);

    const DWORD length = m_pendingLength;
    if (length == 0)
        return;
    OVERLAPPED position{};
    position.Offset = m_pendingOffset;
    DWORD written = 0;
    if (WriteFile(m_file.Get(), m_pending, length, &written, &position) && written == length)
        m_offset = m_pendingOffset + length - kTrailerLength;
    m_pendingLength = 0;
}
