/*
 * Checks the logger from the formatting of single values up to the bytes in the log file. Record
 * formats values in memory, and the tests also use it to build the lines they expect. MessagesOf
 * runs an action and returns what it added to the shared log, while the last two tests write to
 * files of their own through CLogFile. ParseMessages insists on a well-formed log, so the tests
 * that use it also check the header, the line prefixes and the single end marker.
 */
#include "Tesmor/log.h"

#include "Tesmor/logfile.h"
#include "tests/support/testing.h"
#include "tests/support/thread.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <regex>

namespace {

// These texts must match the file byte for byte, because ParseMessages cuts them off by their
// length.
const std::string kEndMarker = "**************  This is the end of current log message  **************\r\n";
const std::string kFooter = "-----------------------------  FILE END  -----------------------------\r\n";
const std::string kHeader = "Current Program PID = " + std::to_string(GetCurrentProcessId()) + "\r\n";

std::atomic<int> s_allocations{0};

// Returns a copy, because the recorder writes into a buffer that ends with this function.
template <class... Parts>
std::string Record(const Parts&... aParts) {
    char buffer[CLogWrapper::kLineCapacity];
    CLogWrapper::CRecorder recorder(buffer, sizeof(buffer));
    (recorder << ... << aParts);
    return static_cast<char*>(recorder);
}

// The lines between the header and the one end marker, each without its time and thread.
std::vector<std::string> ParseMessages(std::string_view aLog) {
    static const std::regex kPrefix(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[t=\d+\])");
    REQUIRE(StartsWith(aLog, kHeader));
    // find() gives the first marker, so this also fails if an older one was left in the middle of
    // the file.
    REQUIRE(aLog.find(kEndMarker) == aLog.size() - kEndMarker.size());
    aLog.remove_prefix(kHeader.size());
    aLog.remove_suffix(kEndMarker.size());

    std::vector<std::string> messages;
    for (const std::string_view line : Split(aLog, "\n")) {
        CAPTURE(line);
        std::cmatch prefix;
        REQUIRE(line.back() == '\r');
        // The range stops before the closing \r, and match_continuous ties the prefix to the start
        // of the line. What follows the match is the message.
        REQUIRE(std::regex_search(line.data(), &line.back(), prefix, kPrefix,
                                  std::regex_constants::match_continuous));
        messages.push_back(prefix.suffix());
    }
    return messages;
}

// The first call makes sure that a log with an end marker exists. The next line is written over
// that marker, so the new text starts where the marker began, and a header is put in front of it
// to suit ParseMessages.
std::vector<std::string> MessagesOf(const std::function<void()>& aAction) {
    CLogWrapper::Instance();
    const size_t earlier = test::ReadLog().size() - kEndMarker.size();
    aAction();
    return ParseMessages(kHeader + test::ReadLog().substr(earlier));
}

// A class template, a return type with a comma and a call operator make the function's full
// signature hard to cut down to the expected SpeakerT::Speak and SpeakerT::operator().
template <class T>
struct SpeakerT {
    // The expected line numbers are counted from here: 2 on for the trace in Speak, 6 for the
    // lambda and 7 for the assert. Adding or removing a line in between breaks the test.
    static constexpr int kLine = __LINE__;
    static std::pair<T, const char*> Speak() {
        LOG_TRACE(LOG_WARN, "n=" << 5);
        return {};
    }
    int operator()(int aValue) const {
        [this] { LOG_TRACE_THIS(LOG_INFO, "in a lambda"); }();
        LOG_ASSERT_RETURN(aValue > 0, 42);
        return 0;
    }
};

} // namespace

// Replaces the allocator of the whole test program, so that allocations made inside the logger are
// counted too. The deletes below must match its malloc, and the compiler may pick the sized form.
void* operator new(size_t aSize) {
    ++s_allocations;
    return std::malloc(aSize);
}

void operator delete(void* aMemory) noexcept {
    std::free(aMemory);
}

void operator delete(void* aMemory, size_t) noexcept {
    std::free(aMemory);
}

TEST_CASE("the recorder formats every kind of value") {
    constexpr auto kHex = CLogWrapper::HEX;
    // HEX holds for one integer only: the first 255 becomes ff, the second stays decimal.
    CHECK(Record("[", kHex, 255, 255) == "[ff255");
    // A negative number shows as many digits as its type has, 8 for int and 16 for long long, and
    // DEC cancels a pending HEX.
    CHECK(Record(kHex, -1, " ", kHex, -1ll, " ", kHex, CLogWrapper::DEC, 16u) ==
          "ffffffff ffffffffffffffff 16");
    CHECK(Record(LLONG_MIN, " ", ULLONG_MAX) == "-9223372036854775808 18446744073709551615");
    // A floating-point value ignores HEX without using it up, so the 16 after it still prints as
    // 10.
    CHECK(Record(kHex, 1.5f, " ", 16ul) == "1.500000 10");
    // A sign, 309 digits, the point and 6 decimals make 317.
    CHECK(Record(-DBL_MAX).size() == 317);
    CHECK(Record(reinterpret_cast<const void*>(4096), " ", 10) == "0x1000 10");
    CHECK(Record(static_cast<const char*>(nullptr), static_cast<const wchar_t*>(nullptr), L"").empty());
    // Text ends at its first zero byte even when its length says more, so "a\0b" adds only a.
    CHECK(Record(L"\u4e2d", std::string("a\0b", 3), std::string_view("c\0d", 3), "e") == "\u4e2dace");
}

TEST_CASE("the recorder leaves the end of its buffer alone") {
    // The text is cut at 4032 characters, and the 1 after it is dropped as well.
    CHECK(Record(std::string(5000, 'x'), 1) == std::string(4032, 'x'));

    char tiny[8];
    CLogWrapper::CRecorder recorder(tiny, sizeof(tiny));
    recorder << "more than the buffer holds";
    // A buffer this small takes nothing at all, not even the start of the text.
    CHECK(tiny[0] == '\0');
}

TEST_CASE("a line names its class, method, line and object") {
    using Speaker = SpeakerT<std::vector<int>>;
    const Speaker speaker;
    const auto messages = MessagesOf([&] {
        Speaker::Speak();
        CHECK(speaker(0) == 42);
    });

    const int line = Speaker::kLine;
    REQUIRE(messages.size() == 3);
    CHECK(messages[0] == Record("[WARN][SpeakerT::Speak:", line + 2, "][n=5]"));
    CHECK(messages[1] ==
          Record("[INFO][this=", &speaker, "][SpeakerT::operator():", line + 6, "][in a lambda]"));
    CHECK(messages[2] == Record("[ERROR][SpeakerT::operator():", line + 7, "][" __FILE__ ":", line + 7,
                                " Assert failed: aValue > 0]"));
}

TEST_CASE("lines are dropped by level, category and length, and a new logger carries on in the file") {
    const auto messages = MessagesOf([] {
        // Level 8 and category 16 are the highest accepted. A message that is too long is dropped
        // whole, not cut. The level set here ends with the logger, so LOG_FUNC passes in the next
        // one.
        CLogWrapper* logger = CLogWrapper::Instance();
        logger->WriteLog(8, 16, "unnamed level");
        logger->WriteLog(9, 0, "level too high");
        logger->WriteLog(LOG_ERROR, 17, "category too high");
        logger->WriteLog(LOG_ERROR, 0, std::string(5000, 'x').c_str());
        logger->SetLogLevel(LOG_WARN);
        logger->WriteLog(LOG_INFO, 0, "filtered");
        logger->WriteLog(LOG_WARN, 0, "kept");
        CLogWrapper::Destroy();
        CLogWrapper::Instance()->WriteLog(LOG_FUNC, 0, "again");
    });
    CHECK(messages == std::vector<std::string>{"[]unnamed level", "[WARN]kept", "[FUNC]again"});
}

TEST_CASE("a log site allocates nothing and keeps the error state") {
    const std::string text(100, 'x');
    // Creates the logger beforehand, so that its own allocations are not counted.
    CLogWrapper::Instance();
    const int before = s_allocations;
    SetLastError(1234);
    errno = 56;
    LOG_TRACE(LOG_INFO, text << 1 << 2.5 << &text << "literal");
    // Taken before CHECK runs, which may itself allocate or change the error codes.
    const auto state = std::make_tuple(s_allocations.load(), GetLastError(), errno);
    CHECK(state == std::make_tuple(before, 1234ul, 56));
}

TEST_CASE("eight threads that log at once leave whole lines, each thread's in its order") {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    const auto messages = MessagesOf([] {
        std::list<test::CThread> threads;
        for (int id = 0; id < kThreads; ++id) {
            threads.emplace_back([id] {
                for (int line = 0; line < kLines; ++line)
                    CLogWrapper::Instance()->WriteLog(LOG_INFO, 0,
                                                      Record(id, " ", std::string(line, 'x')).c_str());
            });
        }
    });

    REQUIRE(messages.size() == kThreads * kLines);
    std::vector<int> next(kThreads);
    for (const std::string& message : messages) {
        // "[INFO]" takes six characters, so the seventh is the thread's number, a single digit as
        // long as there are at most ten threads. Line n of a thread ends in n letters x, so a
        // lost, torn or swapped line does not match.
        const int id = message.at(6) - '0';
        REQUIRE(message == Record("[INFO]", id, " ", std::string(next.at(id)++, 'x')));
    }
}

TEST_CASE("a thread that is killed while it logs neither blocks the others nor damages the file") {
    CLogFile file;
    file.Open(L"killed.log", MAXDWORD);
    const std::string longText(200, 'x');
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> started{false};
        {
            test::CThread victim([&] {
                // The flag is set after the first complete line, so the kill can fall at any point
                // of a later write. If the dead thread left the file locked, the next WriteLine
                // would hang.
                for (;; started = true)
                    file.WriteLine("INFO", longText.c_str());
            });
            while (!started)
                SwitchToThread();
            victim.Kill();
        }
        file.WriteLine("WARN", "alive");
        REQUIRE(EndsWith(test::ReadFile("killed.log"), "[WARN]alive\r\n" + kEndMarker));
    }
    for (const std::string& message : ParseMessages(test::ReadFile("killed.log")))
        REQUIRE((message == "[WARN]alive" || message == "[INFO]" + longText));
}

TEST_CASE("the file is complete after every line, and starts again at its size cap") {
    CLogFile file;
    file.Open(L"ring.log", 1000);
    CHECK(test::ReadFile("ring.log") == kHeader + kEndMarker);

    file.WriteLine("INFO", "one\ntwo");
    CHECK(EndsWith(test::ReadFile("ring.log"), "[INFO]one\r\ntwo\r\n" + kEndMarker));

    file.WriteLine("INFO", std::string(1000, 'x').c_str());
    const std::string full = test::ReadFile("ring.log");
    // "[2" is the start of the long line's time. That line follows the old text in one piece
    // although it passes the cap, and the footer takes the place of the end marker.
    CHECK(test::Contains(full, "two\r\n[2"));
    CHECK(EndsWith(full, "xxx\r\n" + kFooter));

    file.WriteLine("WARN", "second lap");
    const std::string restarted = test::ReadFile("ring.log");
    const size_t written = restarted.find(kEndMarker) + kEndMarker.size();
    CHECK(ParseMessages(restarted.substr(0, written)) == std::vector<std::string>{"[WARN]second lap"});
    // The second lap overwrites from the start without shortening the file, so behind the new end
    // marker the bytes of the first lap remain.
    CHECK(restarted.substr(written) == full.substr(written));
}
