#include "Tesmor/log.h"

#include "Tesmor/executablepath.h"
#include "Tesmor/logfile.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace {

constexpr DWORD kFileSizeCap = 100 * 1024 * 1024;
constexpr DWORD kExitGraceMsec = 200;
constexpr unsigned kHighestLevel = 8;
constexpr unsigned kHighestCategory = 16;
constexpr const char* kLevelTexts[] = {"ERROR", "WARN", "INFO", "STATE", "FUNC"};

// The end of a recorder's buffer that is never filled.
constexpr unsigned long kRecorderReserve = 64;

class CProcessLogFile : public CLogFile {
public:
    // Threads that are still running get a moment to finish their line before the file closes.
    ~CProcessLogFile() {
        if (IsOpen())
            Sleep(kExitGraceMsec);
    }
};

// Made before and destroyed after every other static object of the library, so that those may log.
__attribute__((init_priority(101))) CProcessLogFile s_file;

std::atomic<CLogWrapper*> s_logger{nullptr};
std::atomic<bool> s_destroyRegistered{false};

// Callers log a failure and then go on to examine it.
class CErrorStateKeeper {
public:
    ~CErrorStateKeeper() {
        errno = m_errno;
        SetLastError(m_lastError);
    }

private:
    const DWORD m_lastError = GetLastError();
    const int m_errno = errno;
};

} // namespace

std::wstring GetLogFilePath(const std::wstring& aProgramPath, DWORD aProcessId) {
    const size_t nameStart = aProgramPath.rfind(L'\\') + 1;
    const std::wstring name = aProgramPath.substr(nameStart, aProgramPath.find(L'.', nameStart) - nameStart);
    return aProgramPath.substr(0, nameStart) + name + L'_' + AnsiToWide(std::to_string(aProcessId)) + L".vtx";
}

CLogWrapper::CLogWrapper() : m_maxLevel(kHighestLevel) {
    const auto [folder, fileName] = GetExecutablePath();
    s_file.Open(GetLogFilePath(folder + L'\\' + fileName, GetCurrentProcessId()), kFileSizeCap);
}

CLogWrapper::~CLogWrapper() = default;

CLogWrapper* CLogWrapper::Instance() {
    CLogWrapper* logger = s_logger;
    if (logger)
        return logger;

    const CErrorStateKeeper keeper;
    auto* created = new CLogWrapper;
    if (!s_logger.compare_exchange_strong(logger, created)) {
        delete created;
        return logger;
    }
    if (!s_destroyRegistered.exchange(true))
        std::atexit(Destroy);
    return created;
}

void CLogWrapper::Destroy() {
    delete s_logger.exchange(nullptr);
}

void CLogWrapper::SetLogLevel(int aMaxLevel) {
    m_maxLevel = aMaxLevel;
}

void CLogWrapper::WriteLog(unsigned int aLevel, unsigned int aCategory, const char* aText) {
    if (aLevel > m_maxLevel || aCategory > kHighestCategory)
        return;
    const CErrorStateKeeper keeper;
    s_file.WriteLine(aLevel < std::size(kLevelTexts) ? kLevelTexts[aLevel] : "", aText ? aText : "");
}

void CLogWrapper::CRecorder::reset() {
    m_used = 0;
    m_hex = false;
    std::memset(m_buffer, 0, m_capacity);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::Advance(const char* aText) {
    return aText ? *this << std::string_view(aText) : *this;
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(std::string_view aText) {
    if (m_used + kRecorderReserve < m_capacity) {
        const size_t room = m_capacity - kRecorderReserve - m_used;
        m_used += aText.copy(m_buffer + m_used, std::min(room, aText.find('\0')));
    }
    return *this;
}

template <class T>
CLogWrapper::CRecorder& CLogWrapper::CRecorder::AppendInteger(T aValue) {
    char text[24];
    const auto result =
        std::exchange(m_hex, false)
            ? std::to_chars(text, std::end(text), static_cast<std::make_unsigned_t<T>>(aValue), 16)
            : std::to_chars(text, std::end(text), aValue);
    return *this << std::string_view(text, result.ptr - text);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(int aValue) {
    return AppendInteger(aValue);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(unsigned int aValue) {
    return AppendInteger(aValue);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(long aValue) {
    return AppendInteger(aValue);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(unsigned long aValue) {
    return AppendInteger(aValue);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(long long aValue) {
    return AppendInteger(aValue);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(unsigned long long aValue) {
    return AppendInteger(aValue);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(float aValue) {
    return *this << static_cast<double>(aValue);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(double aValue) {
    char text[320]; // The largest double has 309 digits before the point.
    _snprintf(text, sizeof(text), "%f", aValue);
    return Advance(text);
}

CLogWrapper::CRecorder& CLogWrapper::CRecorder::operator<<(Ordix aOrdix) {
    if (aOrdix == HEX || aOrdix == DEC)
        m_hex = aOrdix == HEX;
    return *this;
}

CLogWrapper::CRecorder::operator char*() const {
    return m_buffer;
}
