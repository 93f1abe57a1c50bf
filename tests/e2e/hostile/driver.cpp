#include "tests/e2e/hostile/driver.h"

#include "Tesmor/log.h"
#include "tests/support/importhook.h"
#include "tests/support/thread.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace test {
namespace {

constexpr uint64_t kDefaultCount = 5000;
constexpr uint64_t kTellingCount = 1000;
constexpr uint64_t kInputsPerPump = 256;
constexpr int64_t kHangMs = 30000;
constexpr size_t kMaxShownLength = 2048;

// A stream that arrives byte by byte costs a block for each.
constexpr int64_t kHeapPerInputByte = 256;
constexpr int64_t kHeapPerInput = 1024 * 1024;
// For what outlives a pass by design, such as the names of HTTP headers.
constexpr int64_t kHeapPerPass = 256 * 1024;

class CGuardedBuffer {
public:
    CGuardedBuffer() { VirtualAlloc(m_start, kSize, MEM_COMMIT, PAGE_READWRITE); }

    std::string_view Hold(std::string_view aBytes) {
        char* const copy = m_start + kSize - aBytes.size();
        return {copy, aBytes.copy(copy, aBytes.size())};
    }

private:
    static constexpr size_t kSize = 1024 * 1024;

    char* const m_start = static_cast<char*>(VirtualAlloc(nullptr, 2 * kSize, MEM_RESERVE, PAGE_NOACCESS));
};

// The input that is being read.
struct {
    const char* reader = "";
    std::atomic<DWORD> thread{0};
    std::atomic<uint64_t> seed{0};
    std::string_view input;
    std::atomic<const char*> failure{nullptr};
    const char* detail = "";
} s_trial;

int64_t GetMicroseconds() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return counter.QuadPart / frequency.QuadPart * 1000000 +
           counter.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart;
}

// The time that the reading thread has spent in the C heap. Wine's checked heap takes half a minute to free
// the tree of a long JSON array, which tells nothing about the reader.
class CHeapTime {
public:
    // In microseconds, with the call under way.
    static int64_t Get() {
        const int64_t since = s_callStart;
        return s_total + (since ? GetMicroseconds() - since : 0);
    }

    // Counts one call into the heap while it lives, if it is the reading thread's.
    class CCall {
    public:
        CCall() : m_counts(GetCurrentThreadId() == s_trial.thread) {
            if (m_counts)
                s_callStart = GetMicroseconds();
        }
        CCall(const CCall&) = delete;
        CCall& operator=(const CCall&) = delete;
        ~CCall() {
            if (m_counts)
                s_total += GetMicroseconds() - s_callStart.exchange(0);
        }

    private:
        const bool m_counts;
    };

private:
    static inline std::atomic<int64_t> s_total{0};
    static inline std::atomic<int64_t> s_callStart{0};
};

// The watchdog reports, since this thread may have no stack left.
[[noreturn]] void Fail(const char* aWhy, const char* aDetail = "") {
    s_trial.detail = aDetail;
    s_trial.failure = aWhy;
    for (;;)
        Sleep(INFINITE);
}

void ReportAndEnd(const char* aWhy) {
    const unsigned long long seed = s_trial.seed;
    std::printf("FAILED: %s%s\n", aWhy, s_trial.detail);
    std::printf("replay with HOSTILE_READER='%s' HOSTILE_SEED=%llu HOSTILE_COUNT=1\n", s_trial.reader, seed);
    std::printf("the input has %zu bytes: \"", s_trial.input.size());
    for (const unsigned char byte : s_trial.input.substr(0, kMaxShownLength))
        std::printf(byte < ' ' || byte > '~' || byte == '"' || byte == '\\' ? "\\%03o" : "%c", byte);
    std::puts("\"");
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), EXIT_FAILURE);
}

// While it lives, crashes and hangs are reported.
class CWatchdog {
public:
    ~CWatchdog() {
        m_stopping = true;
        RemoveVectoredExceptionHandler(m_crashHandler);
        std::signal(SIGABRT, m_abortHandler);
    }

private:
    static LONG WINAPI OnException(EXCEPTION_POINTERS* aException) {
        const DWORD code = aException->ExceptionRecord->ExceptionCode;
        if (code == EXCEPTION_ILLEGAL_INSTRUCTION)
            Fail("undefined behaviour");
        if (code >= ERROR_SEVERITY_ERROR)
            Fail("a crash");
        return EXCEPTION_CONTINUE_SEARCH;
    }

    // A hang is the reader's own time, not the heap's, beyond the limit.
    void Watch() {
        while (!m_stopping) {
            const uint64_t seed = s_trial.seed;
            const auto hasNews = [&] { return m_stopping || s_trial.failure || s_trial.seed != seed; };
            const int64_t start = GetMicroseconds() - CHeapTime::Get();
            for (int64_t ownMs = 0; !WaitUntil(hasNews, std::chrono::milliseconds(kHangMs - ownMs));) {
                ownMs = (GetMicroseconds() - CHeapTime::Get() - start) / 1000;
                if (ownMs >= kHangMs)
                    ReportAndEnd("a hang");
            }
            if (const char* failure = s_trial.failure)
                ReportAndEnd(failure);
        }
    }

    void* const m_crashHandler = AddVectoredExceptionHandler(TRUE, OnException);
    void (*const m_abortHandler)(int) = std::signal(SIGABRT, [](int) { Fail("an abort"); });
    std::atomic<bool> m_stopping{false};
    const CThread m_thread{[this] { Watch(); }};
};

// Counts what a module holds on the C heap, and fails a demand beyond the limit before it is met.
class CHeapMeter {
public:
    explicit CHeapMeter(const char* aModule)
        : m_malloc(aModule, "malloc", s_malloc, Allocate), m_free(aModule, "free", s_free, Free) {}

    static inline std::atomic<int64_t> s_held{0};
    static inline std::atomic<int64_t> s_limit{INT64_MAX};

private:
    static void* Allocate(size_t aSize) {
        if (aSize > INT32_MAX || (s_held += aSize) > s_limit)
            Fail("runaway memory");
        const CHeapTime::CCall timed;
        return s_malloc(aSize);
    }

    static void Free(void* aBlock) {
        const CHeapTime::CCall timed;
        if (aBlock)
            s_held -= _msize(aBlock);
        s_free(aBlock);
    }

    static inline void* (*s_malloc)(size_t) = nullptr;
    static inline void (*s_free)(void*) = nullptr;

    const CImportHook m_malloc;
    const CImportHook m_free;
};

uint64_t GetSetting(const char* aName, uint64_t aDefault) {
    const char* text = std::getenv(aName);
    return text ? ParseNumber<uint64_t>(text).value() : aDefault;
}

bool Try(const Reader& aReader, std::string_view aInput, CMutator& aRandom) {
    static CGuardedBuffer s_buffer;
    s_trial.input = s_buffer.Hold(aInput);
    CHeapMeter::s_limit = CHeapMeter::s_held + kHeapPerInput + kHeapPerInputByte * aInput.size();
    try {
        const bool accepted = aReader.read(s_trial.input, aRandom);
        CHeapMeter::s_limit = INT64_MAX;
        return accepted;
    } catch (const std::exception& aError) {
        Fail("an exception: ", aError.what());
    }
}

// Gives the number of inputs that were accepted.
uint64_t RunPass(const Reader& aReader, uint64_t aFirstSeed, uint64_t aCount) {
    s_trial.reader = aReader.name;
    s_trial.thread = GetCurrentThreadId();
    s_trial.seed = aFirstSeed;
    const CWatchdog watchdog;
    for (const std::string& sample : aReader.samples) {
        CMutator random(0);
        Expect(Try(aReader, sample, random), "a sample is accepted");
    }

    uint64_t accepted = 0;
    for (uint64_t i = 0; i < aCount; ++i) {
        CMutator random(s_trial.seed = aFirstSeed + i);
        accepted += Try(aReader, random.Mutate(aReader.samples), random);
        // Connections are deleted from the message loop.
        for (MSG message; i % kInputsPerPump == 0 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);)
            DispatchMessageW(&message);
    }
    return accepted;
}

} // namespace

void Attack(const std::vector<Reader>& aReaders) {
    const char* const only = std::getenv("HOSTILE_READER");
    const uint64_t firstSeed = GetSetting("HOSTILE_SEED", 1);
    const uint64_t count = GetSetting("HOSTILE_COUNT", kDefaultCount);
    CLogWrapper::Instance()->SetLogLevel(LOG_ERROR);
    const CHeapMeter meters[] = {CHeapMeter(nullptr), CHeapMeter("Tesmor.dll")};

    for (const Reader& reader : aReaders) {
        const std::string_view name = reader.name;
        if (only && name != only)
            continue;
        INFO(name, ", ", count, " inputs from seed ", firstSeed);
        const int64_t heldBefore = CHeapMeter::s_held;
        const uint64_t accepted = RunPass(reader, firstSeed, count);
        CHECK_MESSAGE(PumpUntil([&] { return CHeapMeter::s_held - heldBefore < kHeapPerPass; }), "a leak");
        std::printf("%-28s %8llu accepted %8llu refused\n", reader.name, accepted, count - accepted);
        std::fflush(stdout);

        // Input that is all refused, or all taken, shows little.
        if (count >= kTellingCount) {
            CHECK(accepted > count / 50);
            CHECK(accepted < count);
        }
    }
}

void Expect(bool aHolds, const char* aClaim) {
    if (!aHolds)
        Fail("it is not true that ", aClaim);
}

std::string_view Guard(std::string_view aBytes) {
    static CGuardedBuffer s_buffer;
    return s_buffer.Hold(aBytes);
}

std::vector<std::string_view> Cut(std::string_view aBytes, CMutator& aRandom) {
    // Long input gets longer pieces: Wine's heap takes half a minute to free 100,000 small blocks.
    const size_t longest = std::max(size_t{1} << aRandom.Below(12), aBytes.size() / 1024);
    std::vector<std::string_view> pieces;
    while (!aBytes.empty()) {
        pieces.push_back(aBytes.substr(0, 1 + aRandom.Below(longest)));
        aBytes.remove_prefix(pieces.back().size());
    }
    return pieces;
}

} // namespace test
