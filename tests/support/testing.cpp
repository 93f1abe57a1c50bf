/*
 * Gives tests their helpers for waiting, files, memory figures and repeatable data. The three
 * waits share one polling loop and differ in the step taken between two checks: handling a message
 * or sleeping. The log is found by deriving its path from that of the running program.
 */
#include "tests/support/testing.h"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace test {
namespace {

constexpr DWORD kPollInterval = 5;

// The condition is tested before the clock, so it gets one try even with a limit of 0. The
// unsigned subtraction survives a wrap of the tick count: from 0xFFFFFFF0 to 0x10 is 0x20 ms.
bool Poll(const std::function<bool()>& aCondition, std::chrono::milliseconds aLimit, void (*aStep)()) {
    const DWORD start = GetTickCount();
    while (!aCondition()) {
        if (std::chrono::milliseconds(GetTickCount() - start) >= aLimit)
            return false;
        aStep();
    }
    return true;
}

void PumpOnce() {
    MSG message;
    // Handles at most one message per step, so that the condition is tested again after each.
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    } else {
        // Wakes for new input, or after the interval to notice a change that came without a
        // message.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kPollInterval, QS_ALLINPUT);
    }
}

} // namespace

bool PumpUntil(const std::function<bool()>& aCondition, std::chrono::milliseconds aLimit) {
    return Poll(aCondition, aLimit, PumpOnce);
}

bool WaitUntil(const std::function<bool()>& aCondition, std::chrono::milliseconds aLimit) {
    return Poll(aCondition, aLimit, [] { Sleep(kPollInterval); });
}

void PumpFor(std::chrono::milliseconds aTime) {
    Poll([] { return false; }, aTime, PumpOnce);
}

std::string ReadFile(const std::string& aPath) {
    std::ostringstream content;
    content << std::ifstream(aPath, std::ios::binary).rdbuf();
    return content.str();
}

void WriteFile(const std::string& aPath, std::string_view aContent) {
    // Searching from index 1 skips a leading separator. "a/b/c.txt" makes "a", then "a/b"; the
    // call fails for a folder that exists, which does no harm.
    for (size_t end = 0; (end = aPath.find_first_of("\\/", end + 1)) != std::string::npos;)
        CreateDirectoryA(aPath.substr(0, end).c_str(), nullptr);
    std::ofstream file(aPath, std::ios::binary);
    // The flush brings out a write error while it can still be reported.
    if (!(file << aContent << std::flush))
        FAIL("cannot write ", aPath);
}

bool FileExists(const std::string& aPath) {
    return GetFileAttributesA(aPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string FullPath(const std::string& aPath) {
    char path[MAX_PATH];
    return std::string(path, GetFullPathNameA(aPath.c_str(), MAX_PATH, path, nullptr));
}

size_t PrivateBytes() {
    size_t total = 0;
    MEMORY_BASIC_INFORMATION region{};
    // VirtualQuery fails beyond the last user address, which ends the walk.
    for (const char* address = nullptr;
         VirtualQuery(address, &region, sizeof(region)) == sizeof(region) && region.RegionSize > 0;
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
    }
    return total;
}

std::string ReadLog() {
    char buffer[MAX_PATH];
    const std::string program(buffer, GetModuleFileNameA(nullptr, buffer, MAX_PATH));
    // "C:\t\a.exe" running as process 42 gives "C:\t\a_42.vtx".
    return ReadFile(program.substr(0, program.rfind('.')) + "_" + std::to_string(GetCurrentProcessId()) +
                    ".vtx");
}

std::string RandomBytes(size_t aSize, uint32_t aSeed) {
    uint64_t state = aSeed;
    // Leaves room for a whole last word: for a size of 5, the words at 0 and 4 fill 8 of 9 bytes,
    // and the resize cuts them to 5.
    std::string bytes(aSize + sizeof(uint32_t), '\0');
    char* const data = bytes.data();
    for (size_t offset = 0; offset < aSize; offset += sizeof(uint32_t)) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        // Takes the high half, because the low bits of such a generator repeat after short
        // periods.
        const uint32_t word = static_cast<uint32_t>(state >> 32);
        std::memcpy(data + offset, &word, sizeof word);
    }
    bytes.resize(aSize);
    return bytes;
}

} // namespace test
