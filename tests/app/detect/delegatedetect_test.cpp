#include "Morvane/dllresourcemgr.h"
#include "app/detect/cpuinfohandler.h"
#include "app/detect/devicehandlers.h"
#include "app/detect/diskspacehandler.h"
#include "app/detect/displayadapterhandler.h"
#include "app/detect/ipsitehandler.h"
#include "app/detect/memoryinfohandler.h"
#include "app/detect/netadapterhandler.h"
#include "app/detect/processhandler.h"
#include "app/detect/servernethandler.h"
#include "app/detect/systeminfohandler.h"
#include "tests/app/detect/detectrun.h"
#include "tests/support/host.h"
#include "tests/support/importhook.h"

#include <cstdlib>
#include <sstream>

namespace {

const std::vector<int> kRunOrder = {0, 1, 4, 6, 2, 3, 5, 7, 10, 8, 9};

struct CWmiScope {
    CWmiScope() { theWmiInfo.InitWmi(); }
    ~CWmiScope() { theWmiInfo.ReleaseWmi(); }
};

// A machine with a network card, a public-address service, and six servers that get two echoes each.
struct CMachine : test::CDetectRun {
    CMachine() {
        test::WriteFile("www/talvex/api/v1/trueip",
                        R"({"clientIp": "192.0.2.7", "dataBlock": {"region": "电信"}})");
        test::SetTrueIpHost("127.0.0.1:8080");
        test::WriteFile("klorb/data/svrdata",
                        R"(<SvrDetect><ICMP lost="3" deley="2000" times="2"/></SvrDetect>)");
        test::RunOnHost(
            "python3 -m zipfile -c data.zip klorb && "
            "{ ip link show card0 || ip link add card0 type veth peer name card1; } >/dev/null 2>&1");
        DllResourceMgr::instance()->LoadSkinFrom(L"data.zip", "klorb", "en_US");
        for (int i = 1; i <= 6; ++i)
            servers.push_back({L"server" + std::to_wstring(i), "127.0.1." + std::to_string(i)});
    }

    template <class Check>
    Check& Result(DetectType aType) {
        return dynamic_cast<Check&>(*Driver().GetHandlerByType(aType));
    }

    // The five seconds of sampling need not be sat through in every run.
    void SkipSampling() { Result<CCpuInfoHandler>(DETECT_CPU).Interrupt(); }

    void CheckWholeRun() {
        AwaitEnd();
        CHECK(finished == kRunOrder);
        CHECK_FALSE(cancelled);
        CHECK(Result<CIPSiteHandler>(DETECT_IP_SITE).m_strClientIp == L"192.0.2.7");
        CHECK(Result<CServerNetHandler>(DETECT_SERVER_NET).m_bDone);
    }

    // What holds whether the facts come from WMI or not.
    void CheckProcessorSystemAndAdapters() {
        const auto& cpu = Result<CCpuInfoHandler>(DETECT_CPU);
        CHECK(cpu.m_nLogicalProcessors == AskHost("getconf _NPROCESSORS_ONLN"));
        CHECK(cpu.m_nCores >= 1);
        CHECK(cpu.m_nCores <= cpu.m_nLogicalProcessors);
        CHECK_FALSE(cpu.m_strCpuName.empty());
        CHECK(cpu.m_ullClockHz > 500000000);
        CHECK(cpu.m_ullClockHz < 10000000000);
        CHECK(cpu.m_nMinTotalUsage >= 0);
        CHECK(cpu.m_nMinTotalUsage <= 100);
        CHECK(cpu.m_nMinOtherUsage == cpu.m_nMinTotalUsage);

        const auto& system = Result<CSystemInfoHandler>(DETECT_SYSTEM);
        CHECK(test::Contains(WideToUtf8(system.m_strOSName), "Microsoft Windows 7"));
        CHECK(system.m_bWin7OrLater);

        std::wstring adapters;
        for (const NetAdapterInfo& adapter : Result<CNetAdapterHandler>(DETECT_NET_ADAPTER).m_adapters)
            adapters += adapter.strDescription;
        CHECK(test::Contains(WideToUtf8(adapters), "card0"));
    }

    static double AskHost(const std::string& aCommand) { return std::stod(test::RunOnHost(aCommand)); }

    const test::CPeer nginx{"nginx.sh 8080 www", 8080};
};

struct CMachineWithWmi : CWmiScope, CMachine {};

// A process under the given name that never gets to run.
class CSuspendedProgram {
public:
    explicit CSuspendedProgram(const wchar_t* aName) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        REQUIRE(CopyFileW(self, aName, FALSE));
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        REQUIRE(CreateProcessW(aName, nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                               &startup, &started));
        m_process.Reset(started.hProcess);
        m_thread.Reset(started.hThread);
    }

    ~CSuspendedProgram() {
        TerminateProcess(m_process.Get(), 0);
        WaitForSingleObject(m_process.Get(), test::kPatience.count());
    }

private:
    CKernelHandle m_process;
    CKernelHandle m_thread;
};

// A check that returns only when the test lets it.
struct CGatedCheck : IDetectHandler {
    struct Gate {
        std::atomic<bool> entered{false};
        std::atomic<bool> open{false};
        bool deleted = false;
    };

    explicit CGatedCheck(Gate& aGate) : gate(aGate) {}
    ~CGatedCheck() override { gate.deleted = true; }

    int GetType() const override { return DETECT_VIDEO; }

    int DoDetect() override {
        gate.entered = true;
        return test::WaitUntil([this] { return gate.open.load(); });
    }

    Gate& gate;
};

} // namespace

TEST_CASE_FIXTURE(CMachineWithWmi, "a run takes the eleven checks in order, and they describe this machine") {
    CHECK_FALSE(Driver().GetHandlerByType(DETECT_CPU));
    const int samples = test::CountInLog("No Talvex CPU");
    const CSuspendedProgram watched(L"360TRAY.EXE");
    StartAll();
    CheckWholeRun();
    CheckProcessorSystemAndAdapters();
    CHECK(test::CountInLog("No Talvex CPU") == samples + 5);

    const auto& memory = Result<CMemoryInfoHandler>(DETECT_MEMORY);
    const auto installed = static_cast<uint64_t>(AskHost("awk '/MemTotal/ {print $2}' /proc/meminfo")) * 1024;
    // Wine counts the physical pages from the second one.
    CHECK(memory.m_ullTotalPhys == installed - 4096);
    CHECK(memory.m_ullAvailPhys > 0);
    CHECK(memory.m_ullAvailPhys < installed);

    // Other programs write to the disk meanwhile.
    const auto& disk = Result<CDiskSpaceHandler>(DETECT_DISK);
    const auto freeBytes =
        doctest::Approx(AskHost("df -B1 --output=avail \"$WINEPREFIX\" | tail -1")).epsilon(0.25);
    CHECK(disk.m_ullWindowsDriveFree == freeBytes);
    CHECK(disk.m_ullAppDataDriveFree == freeBytes);

    const auto& audio = Result<CAudioDeviceHandler>(DETECT_AUDIO);
    CHECK(audio.m_captureDevices.size() == 1);
    REQUIRE(audio.m_renderDevices.size() == 1);
    CHECK_FALSE(audio.m_renderDevices[0].strFriendlyName.empty());
    CHECK(test::Contains(WideToUtf8(audio.m_renderDevices[0].strDisplayName), "@device:"));

    const DisplayAdapterInfo* display = Result<CDisplayAdapterHandler>(DETECT_DISPLAY).GetPreferredAdapter();
    REQUIRE(display);
    CHECK(display->nScreenWidth == 1024);
    CHECK(display->nScreenHeight == 768);

    CHECK(Result<CProcessHandler>(DETECT_PROCESS).m_bFound);

    const auto& net = Result<CServerNetHandler>(DETECT_SERVER_NET);
    CHECK(net.m_nLostLimit == 3);
    CHECK(net.GetGoodServerCount() == 6);
    CHECK(net.m_vecServerNetInfo.at(5).strName == L"server6");
}

TEST_CASE("the processor's load is the machine's, also in a check after one that was interrupted") {
    // The host's counters over the sampling: all processors, and those that were busy.
    const auto readStat = [] {
        std::istringstream line(test::RunOnHost("head -1 /proc/stat"));
        std::string name;
        double total = 0, idle = 0, value = 0;
        line >> name;
        for (int field = 0; line >> value; ++field) {
            total += value;
            idle += field == 3 || field == 4 ? value : 0;
        }
        return std::pair{total, total - idle};
    };
    // Loops on half of the processors that a quota lets us have, which other programs can only add to.
    test::CHostProcess loops("busyloops.sh");
    REQUIRE(loops.AwaitOutput("busy"));
    std::istringstream started(loops.Output());
    int count = 0;
    started >> count;
    std::string stats;
    for (std::string pid; count-- > 0 && started >> pid;)
        stats += " /proc/" + pid + "/stat";
    // Their processor time, in the unit of the host's counters.
    const auto readLoops = [&] { return CMachine::AskHost("awk '{t += $14 + $15} END {print t}'" + stats); };

    CCpuInfoHandler interrupted;
    interrupted.Interrupt();
    interrupted.DoDetect();
    const int samples = test::CountInLog("No Talvex CPU");
    CCpuInfoHandler cpu;
    const auto [totalBefore, busyBefore] = readStat();
    const double loopsBefore = readLoops();
    cpu.DoDetect();
    const double loopsAfter = readLoops();
    const auto [totalAfter, busyAfter] = readStat();

    CHECK(test::CountInLog("No Talvex CPU") == samples + 5);
    constexpr int kMargin = 10;
    const double meanLoad = 100 * (busyAfter - busyBefore) / (totalAfter - totalBefore);
    const double loopsLoad = 100 * (loopsAfter - loopsBefore) / (totalAfter - totalBefore);
    CAPTURE(meanLoad);
    CAPTURE(loopsLoad);
    CHECK(cpu.m_nMinTotalUsage >= loopsLoad - kMargin);
    // The lowest of five samples can be no more than their mean.
    CHECK(cpu.m_nMinTotalUsage <= meanLoad + kMargin);
    CHECK(cpu.m_nMinOtherUsage == cpu.m_nMinTotalUsage);
}

TEST_CASE("a folder on a network share has the share's free space") {
    // Wine reaches \\server\share through a link in the prefix.
    test::RunOnHost("mkdir -p share/alice/AppData \"$WINEPREFIX/dosdevices/unc/fileserver\" && "
                    "ln -sfn \"$PWD/share\" \"$WINEPREFIX/dosdevices/unc/fileserver/users\"");
    const double freeBytes = CMachine::AskHost("df -B1 --output=avail share | tail -1");
    CHECK(GetDriveFreeBytes(L"\\\\fileserver\\users\\alice\\AppData") ==
          doctest::Approx(freeBytes).epsilon(0.25));
}

TEST_CASE("a screen that Windows scales is reported in its own pixels") {
    static decltype(&GetSystemMetrics) real;
    const test::CImportHook at125Percent(nullptr, "GetSystemMetrics", real,
                                         [](int aIndex) WINAPI { return real(aIndex) * 100 / 125; });
    const CWmiScope wmi;
    CDisplayAdapterHandler check;
    check.DoDetect();

    REQUIRE(check.GetPreferredAdapter());
    CHECK(check.GetPreferredAdapter()->nScreenWidth == 1024);
    CHECK(check.GetPreferredAdapter()->nScreenHeight == 768);
}

TEST_CASE_FIXTURE(CMachine, "without WMI the checks turn to their other sources") {
    StartAll();
    CheckWholeRun();
    CheckProcessorSystemAndAdapters();
    CHECK(Result<CDisplayAdapterHandler>(DETECT_DISPLAY).m_displayAdapters.empty());
    CHECK_FALSE(Result<CProcessHandler>(DETECT_PROCESS).m_bFound);
}

TEST_CASE_FIXTURE(CWmiScope, "a property that does not exist reads as empty") {
    WmiItems items;
    REQUIRE(theWmiInfo.GetMutilpleItemInfo(L"Win32_OperatingSystem", {L"Absent", L"Version"}, items) == 1);
    CHECK(items == WmiItems{{0, {L"", L"6.1.7601"}}});
}

TEST_CASE_FIXTURE(CMachineWithWmi, "a cancel during any check ends the run with it, and the next run works") {
    for (auto last = kRunOrder.begin(); last != kRunOrder.end(); ++last) {
        CAPTURE(*last);
        onBegin = [&](int aType) {
            if (aType == *last)
                Driver().CancelDetect();
        };
        StartAll();
        SkipSampling();
        AwaitEnd();
        CHECK(cancelled);
        CHECK(finished == std::vector<int>(kRunOrder.begin(), last + 1));
    }
    onBegin = nullptr;
    StartAll();
    SkipSampling();
    CheckWholeRun();
}

TEST_CASE_FIXTURE(CMachineWithWmi, "a run that is started under a running check waits for it to return") {
    CGatedCheck::Gate gate;
    Start(std::make_unique<CGatedCheck>(gate));
    REQUIRE(test::PumpUntil([&] { return gate.entered.load(); }));
    Driver().CancelDetect();
    StartAll();
    CHECK_FALSE(gate.deleted);

    gate.open = true;
    AwaitBegin(DETECT_CPU);
    CHECK(gate.deleted);
    SkipSampling();
    CheckWholeRun();
}

TEST_CASE_FIXTURE(
    test::CDetectRun,
    "a check that finishes while a stop waits for its series begins the next run after the stop") {
    // The stop answers sends meanwhile, and with them the report of the check.
    static bool s_netDeleted = false;
    struct CWatchedNet : CServerNetHandler {
        CWatchedNet() : CServerNetHandler({{L"server", "127.0.0.1"}}) { m_nPingTimes = 1000; }
        ~CWatchedNet() override { s_netDeleted = true; }
        void StopAsync() override {
            CServerNetHandler::StopAsync();
            CHECK_FALSE(s_netDeleted);
        }
    };
    CGatedCheck::Gate gate;
    DelegateDetect::Handlers first;
    first.push_back(std::make_unique<CGatedCheck>(gate));
    first.push_back(std::make_unique<CWatchedNet>());
    Driver().StartDetect(std::move(first));
    REQUIRE(test::PumpUntil([&] { return gate.entered.load(); }));
    gate.open = true;
    REQUIRE(test::WaitUntil([] { return HIWORD(GetQueueStatus(QS_SENDMESSAGE)) != 0; }));

    Start(std::make_unique<CMemoryInfoHandler>());
    CHECK(s_netDeleted);
    AwaitEnd();
    CHECK(finished == std::vector<int>{DETECT_MEMORY});
}

TEST_CASE("a shutdown during any check ends the detection thread without a further report") {
    const CWmiScope wmi;
    for (const int type : kRunOrder) {
        CAPTURE(type);
        const int samples = test::CountInLog("No Talvex CPU");
        CMachine machine;
        // The cancel keeps the run from getting past this check before the shutdown comes.
        machine.onBegin = [&](int aType) {
            if (aType == type)
                machine.Driver().CancelDetect();
        };
        machine.StartAll();
        if (type != DETECT_CPU)
            machine.SkipSampling();
        machine.AwaitBegin(type);

        const size_t reports = machine.finished.size();
        REQUIRE(DelegateDetect::Shutdown(test::kPatience.count()));
        CHECK(machine.finished.size() == reports);
        CHECK(test::CountInLog("No Talvex CPU") < samples + 5);
        CHECK_FALSE(FindWindowW(L"PingNotifyWindow", nullptr));
    }
}

TEST_CASE_FIXTURE(test::CDetectRun,
                  "a shutdown gives up on a stuck check and leaves it alive, but not the view") {
    CGatedCheck::Gate gate;
    Start(std::make_unique<CGatedCheck>(gate));
    REQUIRE(test::PumpUntil([&] { return gate.entered.load(); }));
    CHECK_FALSE(DelegateDetect::Shutdown(100));
    CHECK_FALSE(gate.deleted);
    // The window that shows the run may go now, though the driver stays.
    Driver().StartDetect();
    CHECK(serverQueries == 0);

    gate.open = true;
    CHECK(DelegateDetect::Shutdown(test::kPatience.count()));
    CHECK(gate.deleted);
    CHECK(finished.empty());
}
