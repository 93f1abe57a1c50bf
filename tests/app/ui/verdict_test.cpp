/*
 * Checks how results turn into what the window says, without opening a window. Each test starts
 * from a CComputer that passes, changes some values and hands the checks to JudgeCheck for a row,
 * or to SummarizeNetwork and SummarizeSystem for the lines above the list. The texts come from the
 * loaded language, so UseLanguage comes first in each test.
 */
#include "app/ui/verdict.h"
#include "app/ui/summary.h"
#include "app/ui/texts.h"
#include "tests/app/ui/checks.h"

using namespace test;

namespace {

constexpr auto kPass = ITEM_STATE_PASS;
constexpr auto kProblem = ITEM_STATE_PROBLEM;
constexpr auto kNotPass = ITEM_STATE_NOT_PASS;

using Change = void (*)(CComputer&);
// The changes contain commas, so the macro takes any number of arguments and puts them back
// together. The lambda captures nothing and thus converts to Change; pc is the name that the
// changes use.
#define WITH(...) [](CComputer& pc) { __VA_ARGS__; }
constexpr Change kAsItIs = [](CComputer&) {};

void SetDisks(CComputer& aPc, uint64_t aAppData, uint64_t aWindows) {
    aPc.disk.m_ullAppDataDriveFree = aAppData;
    aPc.disk.m_ullWindowsDriveFree = aWindows;
}

} // namespace

TEST_CASE("each check gets its state, row height and lines on both sides of its thresholds") {
    UseLanguage("en_US");
    // Each line is given by a piece of it.
    const struct {
        DetectType type;
        // Many cases stand in pairs on either side of a limit. Usage by other programs passes at
        // 19% and fails at 20%, total usage passes at 84% and fails at 85%. Free memory passes at
        // exactly 500 MB; 1 KB less fails and is shown rounded down, as 499 MB.
        Change change;
        // The worst finding decides. A short Windows drive alone is kProblem, but with a short app
        // data drive as well the check is kNotPass.
        DetectItemState state;
        // Depends on check and outcome, not just on the number of lines: a finished server check
        // expects 121 with no line at all.
        int height;
        // In the order of the verdict, and complete: a case fails when there are more or fewer. A
        // processor that is too slow gets no line about its usage, even at 50%.
        std::vector<const char*> lines;
    } cases[] = {
        {DETECT_CPU,
         WITH(pc.cpu.m_nMinOtherUsage = 19, pc.cpu.m_nMinTotalUsage = 84),
         kPass,
         133,
         {"less than 20%", "Example Core 8400 Processor (6-core, 2.80 GHz)"}},
        {DETECT_CPU,
         WITH(pc.cpu.m_nMinOtherUsage = 20, pc.cpu.m_nMinTotalUsage = 99),
         kNotPass,
         153,
         {"20% or more", "Close the programs", "6-core"}},
        {DETECT_CPU,
         WITH(pc.cpu.m_nMinTotalUsage = 85),
         kNotPass,
         153,
         {"85%", "Close the programs", "6-core"}},
        {DETECT_CPU,
         WITH(pc.cpu.m_ullClockHz = 1'290'000'000, pc.cpu.m_nMinOtherUsage = 50),
         kNotPass,
         133,
         {"Too slow: Example Core 8400 Processor (6-core, 1.29 GHz)", "faster computer"}},

        {DETECT_MEMORY,
         WITH(pc.memory.m_ullAvailPhys = 500 * kMiB - 1024),
         kNotPass,
         103,
         {"Only 499 MB", "Close"}},
        {DETECT_MEMORY, WITH(pc.memory.m_ullAvailPhys = 500 * kMiB), kPass, 65, {"500 MB"}},
        // One byte is less than single precision can tell.
        {DETECT_MEMORY, WITH(pc.memory.m_ullAvailPhys = kGiB + 1), kPass, 65, {"1024 MB"}},
        {DETECT_MEMORY, WITH(pc.memory.m_ullAvailPhys = kGiB + 1024), kPass, 65, {"1.0 GB"}},

        {DETECT_AUDIO, kAsItIs, kPass, 150, {"Microphone: Headset，Webcam", "Speakers: Monitor"}},
        {DETECT_AUDIO,
         WITH(pc.audio.m_captureDevices.clear()),
         kNotPass,
         123,
         {"No microphone", "Plug in a microphone", "Speakers: Monitor"}},
        {DETECT_AUDIO,
         WITH(pc.audio.m_renderDevices.clear()),
         kNotPass,
         123,
         {"No speakers", "Plug in speakers", "Microphone: Headset"}},
        {DETECT_AUDIO, WITH(pc.audio = {}), kNotPass, 123, {"No microphone", "Plug in a microphone"}},

        {DETECT_VIDEO, kAsItIs, kPass, 65, {"HD Webcam"}},
        {DETECT_VIDEO, WITH(pc.video = {}), kProblem, 103, {"No camera", "plug in a camera"}},

        {DETECT_DISK,
         WITH(SetDisks(pc, kGiB, 10 * kGiB)),
         kPass,
         103,
         {"1.0 GB free on the app", "10.0 GB free on the Win"}},
        {DETECT_DISK,
         WITH(SetDisks(pc, kGiB, 10 * kGiB - kMiB)),
         kProblem,
         150,
         {"Windows drive; 10", "Recycle", "1.0 GB"}},
        {DETECT_DISK,
         WITH(SetDisks(pc, kGiB - kMiB, 10 * kGiB)),
         kNotPass,
         150,
         {"data drive; 1", "Recycle", "10.0 GB"}},
        {DETECT_DISK,
         WITH(SetDisks(pc, kGiB / 2, 3 * kGiB)),
         kNotPass,
         150,
         {"Only 0.50", "Only 3.00", "Recycle"}},

        {DETECT_DISPLAY, kAsItIs, kPass, 65, {"1920 × 1080, Example Graphics 630"}},
        {DETECT_DISPLAY,
         WITH(pc.display.m_displayAdapters[0].bExternalDac = false),
         kProblem,
         103,
         {"1920 × 1080, integrated graphics: Example", "update the graphics driver, or use a dedicated"}},
        {DETECT_DISPLAY,
         WITH(pc.display = {}),
         kProblem,
         103,
         {"No display adapter", "Install or update the graphics driver"}},

        {DETECT_SYSTEM, WITH(pc.system.m_strOSName = L"Windows Server 2008 R2"), kPass, 65, {"2008 R2"}},
        {DETECT_SYSTEM,
         WITH(pc.system.m_strOSName = L"Microsoft Windows 8.1"),
         kProblem,
         103,
         {"建议升级为Win 10"}},
        {DETECT_SYSTEM,
         WITH(pc.system.m_bWin7OrLater = false),
         kNotPass,
         103,
         {"Too old: Microsoft", "Upgrade"}},

        {DETECT_NET_ADAPTER,
         WITH(pc.net.m_adapters = {{L"", L"A", L""}, {}, {L"", L"B", L""}}),
         kPass,
         126,
         {"Connected: A，B"}},
        {DETECT_NET_ADAPTER,
         WITH(pc.net.m_bNetWorkConnected = false),
         kNotPass,
         126,
         {"Not connected: Gigabit", "cable"}},
        {DETECT_NET_ADAPTER,
         WITH(pc.net.m_adapters.clear()),
         kNotPass,
         126,
         {"No network adapter", "Device Manager"}},

        {DETECT_IP_SITE, WITH(pc.site.m_regions = {L"", L"", L"移动"}), kPass, 65, {"from 移动 203.0.113.7"}},
        {DETECT_IP_SITE,
         WITH(pc.site.m_regions.back() = L"电信 "),
         kProblem,
         103,
         {"Detected: 中国上海电信  203", "switch"}},
        {DETECT_IP_SITE,
         WITH(pc.site.m_regions.clear()),
         kNotPass,
         103,
         {"could not be looked up", "router"}},
        {DETECT_IP_SITE,
         WITH(pc.site.m_strClientIp.clear()),
         kNotPass,
         103,
         {"could not be looked up", "router"}},
        {DETECT_IP_SITE, WITH(pc.site.m_bDone = false), kNotPass, 65, {}},

        {DETECT_SERVER_NET, WITH(pc.Degrade(2, 900, 50)), kPass, 121, {}},
        {DETECT_SERVER_NET, WITH(pc.Degrade(1, 36, 0)), kNotPass, 121, {}},
        {DETECT_SERVER_NET, WITH(pc.servers.m_bDone = false), kNotPass, 65, {}},

        {DETECT_PROCESS, kAsItIs, kPass, 83, {"No program"}},
        {DETECT_PROCESS,
         WITH(pc.process.m_bFound = true),
         kProblem,
         103,
         {"360安全卫士 is running", "Quit 360安全卫士 for"}},
    };
    for (const auto& expected : cases) {
        INFO("case ", &expected - cases);
        CComputer pc;
        expected.change(pc);
        // For the servers, two good ones are enough: Degrade(2, 900, 50) passes though four are
        // bad. With one good server left, 36 ms for the rest fails.
        const Verdict verdict = JudgeCheck(pc.Get(expected.type));
        CHECK(verdict.state == expected.state);
        CHECK(verdict.rowHeight == expected.height);
        // In this table, a failed check with a row of 65 is one that did not finish, with m_bDone
        // false; a passing row of 65 is an ordinary one.
        CHECK(verdict.cancelled == (expected.state == kNotPass && expected.height == 65));
        REQUIRE(verdict.lines.size() == expected.lines.size());
        // The failing line is printed in full, through the StringMaker for wide strings in
        // checks.h.
        for (size_t line = 0; line < expected.lines.size(); ++line)
            CHECK_MESSAGE(Contains(WideToUtf8(verdict.lines[line]), expected.lines[line]),
                          verdict.lines[line]);
    }
}

TEST_CASE("a name of any length and content goes into its line as it is") {
    UseLanguage("en_US");
    CComputer pc;
    // Long enough to overrun a fixed buffer, and with format signs that would be acted on if the
    // name were used as a format.
    const std::wstring name = std::wstring(100'000, L'x') + L"%s%n";
    pc.audio.m_renderDevices = {{L"", name}};
    CHECK((JudgeCheck(pc.audio).lines.at(1) == L"Speakers: " + name));
}

TEST_CASE("the network line names what is wrong, or else the best carrier") {
    UseLanguage("en_US");
    const struct {
        // Given to SummarizeNetwork as it is, not worked out from the checks, so the last case can
        // claim a failure where nothing is wrong and gets an empty line.
        bool failed;
        // The Degrade(1, ...) cases separate the causes: 35 ms with 2% loss is reported as loss,
        // 36 ms with 1% as delay, and 36 ms with 2% has a text of its own.
        Change change;
        std::wstring line;
    } cases[] = {
        {false, kAsItIs, L"good. The best route is through 联通."},
        {false, WITH(pc.site.m_regions.back() = L"长城"), FormatText("s.fmt.detect.net.e.site", L"长城")},
        {false, WITH(pc.site.m_regions.clear()), FormatText("s.fmt.detect.net.e.site", L"unknown")},
        // With so long a delay, no server is the best.
        {false, WITH(pc.Degrade(0, 2001, 0)), L""},
        {true, WITH(pc.site.m_strClientIp.clear(), pc.Degrade(0, 0, 100)), Text("s.detect.net.disconnect")},
        {true, WITH(pc.Degrade(1, 35, 2)), Text("s.detect.net.lost")},
        {true, WITH(pc.Degrade(1, 36, 2)), Text("s.detect.net.lost.1")},
        {true, WITH(pc.Degrade(1, 36, 1)), Text("s.detect.net.deley")},
        {true, kAsItIs, L""},
    };
    for (const auto& expected : cases) {
        INFO("case ", &expected - cases);
        CComputer pc;
        expected.change(pc);
        CHECK(SummarizeNetwork(expected.failed, &pc.site, &pc.servers) == expected.line);
    }
}

TEST_CASE("the computer's line follows the weaker of processor and memory") {
    UseLanguage("en_US");
    CComputer pc;
    // Captures pc by reference, so the changes below add up from call to call.
    const auto line = [&](bool aFailed) { return SummarizeSystem(aFailed, &pc.cpu, &pc.memory); };
    CHECK(line(true) == Text("s.detect.sys.below.standard"));
    CHECK(line(false) == Text("s.detect.sys.ok.quality1"));
    // Lowers the line by one step although the computer still has 16 GB of memory.
    pc.cpu.m_ullClockHz = 1'800'000'000;
    CHECK(line(false) == Text("s.detect.sys.ok.quality2"));
    // Now memory is the weaker one and takes the line down a further step.
    pc.memory.m_ullTotalPhys = kGiB;
    CHECK(line(false) == Text("s.detect.sys.ok.quality3"));
}
