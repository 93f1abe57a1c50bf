#pragma once

#include "Tesmor/export.h"
#include "Tesmor/functionname.h"
#include "Tesmor/text.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// The log of the program at this path in its process with this id: "<program>_<id>.vtx" beside the program,
// whose name is cut at its first dot.
TESMOR_API std::wstring GetLogFilePath(const std::wstring& aProgramPath, DWORD aProcessId);

// The process-wide logger. It writes "<program>_<process id>.vtx" next to the executable, and every line is
// in the file when WriteLog returns. Any thread may log at any time, exit handlers included, even after
// another thread was killed in the middle of a line. A line that cannot be written is lost in silence.
// Code logs through the macros at the end of this file.
class TESMOR_API CLogWrapper {
public:
    enum LogLevel : unsigned { LOG_ERROR, LOG_WARN, LOG_INFO, LOG_STATE, LOG_FUNC };

    // HEX applies to the next integer only.
    enum Ordix { HEX, DEC };

    // Builds a line in the caller's buffer, which always stays terminated: whatever would reach into its last
    // 64 characters is dropped. Only wide text allocates.
    class TESMOR_API CRecorder {
    public:
        CRecorder(char* aBuffer, unsigned long aCapacity) : m_buffer(aBuffer), m_capacity(aCapacity) {
            reset();
        }
        CRecorder(const CRecorder&) = delete;
        CRecorder& operator=(const CRecorder&) = delete;
        virtual ~CRecorder() = default;

        CRecorder& operator<<(int aValue);
        CRecorder& operator<<(unsigned int aValue);
        CRecorder& operator<<(long aValue);
        CRecorder& operator<<(unsigned long aValue);
        CRecorder& operator<<(long long aValue);
        CRecorder& operator<<(unsigned long long aValue);
        CRecorder& operator<<(float aValue);
        CRecorder& operator<<(double aValue);
        CRecorder& operator<<(Ordix aOrdix);
        CRecorder& operator<<(std::string_view aText);

        CRecorder& operator<<(const char* aText) { return Advance(aText); }
        CRecorder& operator<<(const std::string& aText) { return Advance(aText.c_str()); }
        CRecorder& operator<<(const wchar_t* aText) { return aText ? *this << WideToUtf8(aText) : *this; }
        CRecorder& operator<<(std::wstring_view aText) { return *this << WideToUtf8(aText); }

        CRecorder& operator<<(const void* aPointer) {
            return *this << "0x" << HEX << reinterpret_cast<std::uintptr_t>(aPointer);
        }

        operator char*() const;

    private:
        void reset();
        CRecorder& Advance(const char* aText);
        template <class T>
        CRecorder& AppendInteger(T aValue);

        char* const m_buffer;
        const unsigned long m_capacity;
        unsigned long m_used = 0;
        bool m_hex = false;
    };

    static constexpr unsigned long kLineCapacity = 4096;

    static CLogWrapper* Instance();

    // Runs by itself at exit. No other thread may be logging; a later Instance carries on in the same file.
    static void Destroy();

    // Lines above this level are dropped from now on.
    void SetLogLevel(int aMaxLevel);

    // Keeps the caller's GetLastError and errno.
    void WriteLog(unsigned int aLevel, unsigned int aCategory, const char* aText);

private:
    CLogWrapper();
    virtual ~CLogWrapper();

    std::atomic<unsigned> m_maxLevel;
};

constexpr auto LOG_ERROR = CLogWrapper::LOG_ERROR;
constexpr auto LOG_WARN = CLogWrapper::LOG_WARN;
constexpr auto LOG_INFO = CLogWrapper::LOG_INFO;
constexpr auto LOG_STATE = CLogWrapper::LOG_STATE;
constexpr auto LOG_FUNC = CLogWrapper::LOG_FUNC;

#define LOG_FRAMED_LINE(level, opening, ...)                                                            \
    do {                                                                                                \
        static constexpr auto kLogFunction =                                                            \
            CFunctionName::Make<CFunctionName::Length(__PRETTY_FUNCTION__)>(__PRETTY_FUNCTION__);       \
        char logBuffer[CLogWrapper::kLineCapacity];                                                     \
        CLogWrapper::CRecorder logRecorder(logBuffer, sizeof(logBuffer));                               \
        logRecorder << opening << kLogFunction.data() << ":" << __LINE__ << "][" << __VA_ARGS__ << "]"; \
        CLogWrapper::Instance()->WriteLog(level, 0, logRecorder);                                       \
    } while (false)

// LOG_TRACE(LOG_WARN, "bind() failed! err=" << errno) writes "[Class::Method:line][bind() failed! err=5]".
#define LOG_TRACE(level, ...) LOG_FRAMED_LINE(level, "[", __VA_ARGS__)

// The same with "[this=0x...]" in front.
#define LOG_TRACE_THIS(level, ...) \
    LOG_FRAMED_LINE(level, "[this=" << static_cast<const void*>(this) << "][", __VA_ARGS__)

// Writes the line of a failed assertion whose condition, a string literal, the caller has already tested.
#define LOG_ASSERT_FAILED(condition) \
    LOG_TRACE(LOG_ERROR, __FILE__ ":" << __LINE__ << " Assert failed: " condition)

// Logs an error when the expression is false, and carries on.
#define LOG_ASSERT(expression)              \
    do {                                    \
        if (!(expression))                  \
            LOG_ASSERT_FAILED(#expression); \
    } while (false)

// Logs an error and returns the result when the expression is false. Without a result type, pass void().
#define LOG_ASSERT_RETURN(expression, result) \
    do {                                      \
        if (!(expression)) {                  \
            LOG_ASSERT_FAILED(#expression);   \
            return result;                    \
        }                                     \
    } while (false)
