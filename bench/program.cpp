#include "Tesmor/com.h"
#include "bench/census.h"
#include "bench/measure.h"
#include "tests/support/klorb.h"

#include <strmif.h>
#include <uuids.h>

#include <sstream>

namespace bench {
namespace {

constexpr int kRunCount = 10;
// Enough for the servers to be pinged all through the processor check, as they are in a full run.
constexpr int kEchoesPerServer = 12;
// The first check of a run lasts this long, and a moment more.
constexpr DWORD kProcessorCheckMs = 5000;
// What was given up at a run's end is deleted by timers.
constexpr auto kSettlingTime = 3s;

// Gives the seconds from the program's start until its window has nothing left to paint.
double TimeStart(const char* aProgram, const wchar_t* aWindowClass) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    const CStopwatch watch;
    REQUIRE(
        CreateProcessA(aProgram, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started));
    const CKernelHandle process(started.hProcess), thread(started.hThread);

    HWND window = nullptr;
    REQUIRE(test::WaitUntil([&] {
        window = FindWindowW(aWindowClass, nullptr);
        // Only a thread that has reached its message loop, and is not painting, answers.
        return IsWindowVisible(window) && SendMessageW(window, WM_NULL, 0, 0) == 0 &&
               !GetUpdateRect(window, nullptr, FALSE);
    }));
    SendMessageW(window, WM_NULL, 0, 0);
    const double seconds = watch.GetSeconds();

    TerminateProcess(process.Get(), 0);
    WaitForSingleObject(process.Get(), INFINITE);
    REQUIRE(test::WaitUntil([&] { return !IsWindow(window); }));
    return seconds;
}

// The processor time of a process in the sandbox, as Linux counts it. Wine gives only the caller's own.
class CProcessorClock {
public:
    explicit CProcessorClock(const std::string& aName) {
        const std::string path = test::RunOnHost("grep -lx " + aName + " /proc/[0-9]*/comm | tail -n 1");
        REQUIRE_FALSE(path.empty());
        m_path = "Z:" + path.substr(0, path.rfind('/')) + "/stat";
    }

    double GetSeconds() const {
        constexpr int kFieldsBeforeTimes = 13;
        constexpr double kTicksPerSecond = 100;
        std::istringstream fields(test::ReadFile(m_path));
        std::string skipped;
        for (int i = 0; i < kFieldsBeforeTimes; ++i)
            fields >> skipped;
        long user = 0, kernel = 0;
        fields >> user >> kernel;
        REQUIRE_FALSE(fields.fail());
        return (user + kernel) / kTicksPerSecond;
    }

private:
    std::string m_path;
};

Census TakeCensus(HANDLE aProcess) {
    const CKernelHandle mapping(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Census), kCensusName));
    const std::string path = test::FullPath("census.dll");
    void* const remotePath = VirtualAllocEx(aProcess, nullptr, path.size() + 1, MEM_COMMIT, PAGE_READWRITE);
    REQUIRE(WriteProcessMemory(aProcess, remotePath, path.c_str(), path.size() + 1, nullptr));
    const auto load =
        GetModuleFunction<LPTHREAD_START_ROUTINE>(GetModuleHandleW(L"kernel32"), "LoadLibraryA");
    const CKernelHandle thread(CreateRemoteThread(aProcess, nullptr, 0, load, remotePath, 0, nullptr));
    REQUIRE(WaitForSingleObject(thread.Get(), test::kPatience.count()) == WAIT_OBJECT_0);
    VirtualFreeEx(aProcess, remotePath, 0, MEM_RELEASE);

    const void* const view = MapViewOfFile(mapping.Get(), FILE_MAP_READ, 0, 0, 0);
    REQUIRE(view);
    const Census census = *static_cast<const Census*>(view);
    UnmapViewOfFile(view);
    REQUIRE(census.handles > 0);
    return census;
}

// What this process holds more after the work than before it.
Census MeasureGrowth(const std::function<void()>& aWork) {
    const Census before = TakeCensus(GetCurrentProcess());
    aWork();
    const Census after = TakeCensus(GetCurrentProcess());
    return {after.handles - before.handles, after.gdiObjects - before.gdiObjects,
            after.heapBytes - before.heapBytes};
}

// The census must see what is added, and add nothing itself.
void CheckCensus() {
    REQUIRE(MeasureGrowth([] {}).heapBytes == 0);

    constexpr size_t kBlockSize = 10000;
    CKernelHandle event;
    CGdiObjectT<HBRUSH> brush;
    std::string block;
    const Census growth = MeasureGrowth([&] {
        event.Reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        brush.Reset(CreateSolidBrush(0));
        block.resize(kBlockSize);
    });
    REQUIRE(growth.handles == 1);
    REQUIRE(growth.gdiObjects == 1);
    REQUIRE(growth.heapBytes >= kBlockSize);
}

// Reads the names of the devices that a run asks for, with none of KLORB's code. Everything is released, so
// what stays behind is lost inside the system.
void ListDevices() {
    for (const CLSID& category :
         {CLSID_AudioInputDeviceCategory, CLSID_AudioRendererCategory, CLSID_VideoInputDeviceCategory}) {
        const CComScope com;
        CComPtrT<ICreateDevEnum> categories;
        CComPtrT<IEnumMoniker> devices;
        REQUIRE(SUCCEEDED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                           IID_ICreateDevEnum, categories.PutVoid())));
        if (categories->CreateClassEnumerator(category, devices.Put(), 0) != S_OK)
            continue;
        for (CComPtrT<IMoniker> device; devices->Next(1, device.Put(), nullptr) == S_OK;) {
            CComPtrT<IPropertyBag> properties;
            CVariant name;
            if (SUCCEEDED(device->BindToStorage(nullptr, nullptr, IID_IPropertyBag, properties.PutVoid())))
                properties->Read(L"FriendlyName", &name, nullptr);
        }
    }
}

Census MeasureSystemLeak(int aRuns) {
    ListDevices();
    return MeasureGrowth([&] {
        for (int run = 0; run < aRuns; ++run)
            ListDevices();
    });
}

} // namespace

TEST_CASE_FIXTURE(test::Deployment, "start") {
    Report("start until the window is painted", "s", "empty window",
           Compare([] { return TimeStart("KLORB.exe", L"KLORB.MainWindow"); },
                   [] { return TimeStart("emptywindow.exe", L"EmptyWindow"); }),
           {Target::EXCESS, Target::AT_MOST, 0.5});
}

TEST_CASE_FIXTURE(test::Deployment, "runs") {
    test::SetEchoCount(kEchoesPerServer);
    const test::CKlorb klorb;
    klorb.AwaitLog("ready to start");
    const CProcessorClock program("KLORB.exe"), server("'wineserver.*'");

    std::vector<double> programShares, serverShares;
    std::vector<Census> censuses;
    for (int run = 1; run <= kRunCount; ++run) {
        klorb.Click(run == 1 ? L"start_detect" : L"control_detect");
        const double programBefore = program.GetSeconds(), serverBefore = server.GetSeconds();
        const CStopwatch watch;
        Sleep(kProcessorCheckMs);
        programShares.push_back(100 * (program.GetSeconds() - programBefore) / watch.GetSeconds());
        serverShares.push_back(100 * (server.GetSeconds() - serverBefore) / watch.GetSeconds());

        klorb.AwaitLog(test::CKlorb::kRunFinished, run);
        if (run <= 2 || run == kRunCount) {
            test::PumpFor(kSettlingTime);
            censuses.push_back(TakeCensus(klorb.GetProcess()));
        }
    }
    REQUIRE(klorb.Close() == 0);
    Report("KLORB during its processor check", "%", "one processor", {Median(programShares), 100},
           {Target::RATIO, Target::AT_MOST, 0.1});
    Remark("  and Wine's server meanwhile", "%", Median(serverShares));

    const Census leak = MeasureSystemLeak(kRunCount - 1);
    CheckCensus();
    const Census &first = censuses[0], &second = censuses[1], &last = censuses[2];
    constexpr Target kNoGrowth = {Target::EXCESS, Target::AT_MOST, 0};
    Report("handles after ten runs", "", "after the first", {last.handles, first.handles}, kNoGrowth);
    Report("  less what Wine's device lists lose", "", "after the first",
           {last.handles - leak.handles, first.handles}, kNoGrowth);
    Report("GDI objects after ten runs", "", "after the first", {last.gdiObjects, first.gdiObjects},
           kNoGrowth);
    // The second run adds a display context and a region, of which KLORB itself makes none.
    Report("  the same", "", "after the second", {last.gdiObjects, second.gdiObjects}, kNoGrowth);
    Report("heap after ten runs", "bytes", "after the first", {last.heapBytes, first.heapBytes}, kNoGrowth);
}

} // namespace bench
