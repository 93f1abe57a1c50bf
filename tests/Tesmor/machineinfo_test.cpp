/*
 * Checks how a Windows version is turned into a name, with fixed version numbers, and then
 * compares the description of the running machine with what the host reports.
 */
#include "Tesmor/machineinfo.h"

#include "Tesmor/text.h"
#include "Tesmor/util.h"
#include "tests/support/host.h"

// The names are compared exactly, including their uneven capitals. Windows 10 and 11 share version
// 10.0 and are told apart by the build, with 22000 already counting as 11.
TEST_CASE("every version of Windows has its name") {
    constexpr WORD kX86 = PROCESSOR_ARCHITECTURE_INTEL;
    constexpr WORD kX64 = PROCESSOR_ARCHITECTURE_AMD64;
    constexpr WORD kItanium = PROCESSOR_ARCHITECTURE_IA64;
    const struct {
        DWORD major, minor, build;
        WORD architecture;
        std::string name;
    } cases[] = {
        {4, 0, 1381, kX86, "Windows NT"},       {5, 0, 2195, kX86, "Windows 2000"},
        {5, 1, 2600, kX86, "Windows XP"},       {5, 2, 3790, kItanium, "Windows 2003 IA64"},
        {6, 0, 6002, kX86, "Vista X86"},        {6, 0, 6002, kItanium, "windows vista IA64"},
        {6, 1, 7601, kX64, "Windows 7 X64"},    {6, 1, 7601, kItanium, "windows 7 IA64"},
        {6, 2, 9200, kX86, "Windows 8 X86"},    {6, 3, 9600, kX64, "Windows 8.1 X64"},
        {10, 0, 19045, kX64, "Windows 10 X64"}, {10, 0, 22000, kX64, "Windows 11 X64"},
    };
    for (const auto& c : cases)
        CHECK(NameWindowsVersion({0, c.major, c.minor, c.build, VER_PLATFORM_WIN32_NT, {}}, c.architecture) ==
              c.name);
    CHECK(NameWindowsVersion({0, 4, 10, 0, VER_PLATFORM_WIN32_WINDOWS, {}}, kX86) ==
          "Windows Old version like 95");
}

TEST_CASE("the machine's description agrees with what the host knows") {
    CStringWrapper processor, system;
    unsigned long total = 0, available = 0;
    CUtilAPI::GetMachineInfo(processor, system, total, available);

    CHECK(StartsWith(system, "Windows "));
    CHECK(!Trim(processor).empty());

    // The host counts in KiB, so dividing by 1024 gives the MiB that GetMachineInfo reports.
    const unsigned long hostTotal =
        std::stoul(test::RunOnHost("awk '/^MemTotal/ { print int($2 / 1024) }' /proc/meminfo"));
    // Under the emulator, 32-bit Wine itself knows the total only modulo 4 GiB.
    const bool wrapped = sizeof(void*) == 4 && total == hostTotal % 4096;
    // With 16000 MiB in the host, for example, a 32-bit program may see 16000 % 4096 = 3712.
    CHECK((total == hostTotal || wrapped));
    CHECK(available > 0);
    // Compared with the host's total, since the reported one may be the wrapped value.
    CHECK(available <= hostTotal);
}
