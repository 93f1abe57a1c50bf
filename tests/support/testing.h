#pragma once

#include <doctest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

using namespace std::chrono_literals;

// Assertions belong on the main thread: the test framework takes no locks.
namespace test {

// Long enough for a loaded machine and the emulator. Only a failing test waits it out.
constexpr std::chrono::milliseconds kPatience = 60s;

// Runs the calling thread's message loop until the condition holds. False when the time ran out.
[[nodiscard]] bool PumpUntil(const std::function<bool()>& aCondition,
                             std::chrono::milliseconds aLimit = kPatience);

// The same without a message loop.
[[nodiscard]] bool WaitUntil(const std::function<bool()>& aCondition,
                             std::chrono::milliseconds aLimit = kPatience);

// Runs the message loop for a while, to show that something does not happen.
void PumpFor(std::chrono::milliseconds aTime);

// Relative paths lead into the scratch folder, which holds the test program and is the working folder of
// host commands too. A missing file reads as empty; missing folders are made.
std::string ReadFile(const std::string& aPath);
void WriteFile(const std::string& aPath, std::string_view aContent);
bool FileExists(const std::string& aPath);

// The full Windows path of a file in the scratch folder.
std::string FullPath(const std::string& aPath);

// What this process has written to its log file so far.
std::string ReadLog();

// The process's committed private memory, counted region by region: Wine leaves the process's own figure
// at 0.
size_t PrivateBytes();

// The same bytes for the same seed, with no period that would hide a misplaced piece.
std::string RandomBytes(size_t aSize, uint32_t aSeed = 1);

// Checks one row of a table. Every failure in it is reported under the row's name, and one that would end
// the test case ends only the row, so that the table goes on and shows each failing row.
template <typename Check>
void CheckRow(const std::string& aName, Check aCheck) {
    INFO("row: ", aName);
    try {
        aCheck();
    } catch (const doctest::detail::TestFailureException&) {
    }
}

inline bool Contains(std::string_view aText, std::string_view aPart) {
    return aText.find(aPart) != std::string_view::npos;
}

} // namespace test
