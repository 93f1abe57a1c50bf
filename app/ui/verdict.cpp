/*
 * Turns what a finished check has measured into a Verdict: a state, a row height and the texts of
 * the row. JudgeCheck looks up the check's type in kChecks, whose entry casts the handler to its
 * own class and so picks the Judge overload for it. The overloads return at the first finding that
 * applies, so the order of their tests decides what the user reads.
 */
#include "app/ui/verdict.h"

#include "app/detect/cpuinfohandler.h"
#include "app/detect/devicehandlers.h"
#include "app/detect/diskspacehandler.h"
#include "app/detect/displayadapterhandler.h"
#include "app/detect/evaluators.h"
#include "app/detect/ipsitehandler.h"
#include "app/detect/memoryinfohandler.h"
#include "app/detect/netadapterhandler.h"
#include "app/detect/processhandler.h"
#include "app/detect/servernethandler.h"
#include "app/detect/systeminfohandler.h"
#include "app/ui/texts.h"

#include <iterator>

namespace {

// The limits differ at the edge: a usage of exactly 20 or 85 fails, while exactly 500 MiB, 1 GiB
// or 10 GiB free is enough.
constexpr int kOtherUsageLimit = 20;
constexpr int kTotalUsageLimit = 85;
constexpr double kMinFreeMemoryMiB = 500;
constexpr double kMinAppDataGiB = 1;
constexpr double kMinWindowsGiB = 10;
constexpr int kMinGoodServers = 2;

constexpr double kMiB = 1024.0 * 1024;
constexpr double kGiB = 1024 * kMiB;
constexpr wchar_t kNameSeparator = L'，';
constexpr wchar_t kWatchedProgram[] = L"360安全卫士";
constexpr wchar_t kWindows8Advice[] = L"当前操作系统是Microsoft Windows 8，建议升级为Win 10";

// The limits are compared with this rounded value, which also goes into the texts, so that verdict
// and text rest on the same number.
double InUnits(uint64_t aAmount, double aUnit) {
    return RoundToSingle(static_cast<double>(aAmount) / aUnit);
}

// The first element is recognised by its address, so two devices of the same name still get a
// separator; A and B give "A，B". An empty vector yields the format with an empty list, which the
// callers leave out of the verdict.
std::wstring ListDevices(const char* aFormatKey, const std::vector<DeviceEntry>& aDevices) {
    std::wstring list;
    for (const DeviceEntry& device : aDevices) {
        if (&device != &aDevices.front())
            list += kNameSeparator;
        list += device.strFriendlyName;
    }
    return FormatText(aFormatKey, list.c_str());
}

// The state is the same as for a failed check. Only the flag tells them apart.
Verdict Cancelled() {
    return {ITEM_STATE_NOT_PASS, 65, {}, {}, true};
}

// Level 0 fails whatever the load. Next comes the other usage, then the total: 20 and 90 report
// the first, 19 and 85 the second, and 19 and 84 pass.
Verdict Judge(const CCpuInfoHandler& aCpu) {
    const auto describe = [&](const char* aKey) {
        // Dividing by 1e9 turns hertz into gigahertz: 2400000000 becomes 2.4. The values go
        // through a variable argument list, so their types and order must fit both format texts.
        return FormatText(aKey, aCpu.m_strCpuName.c_str(), aCpu.m_nCores, InUnits(aCpu.m_ullClockHz, 1e9));
    };
    if (GetCpuLevel(&aCpu) == 0)
        return {ITEM_STATE_NOT_PASS, 133, {describe("s.fmt.detect.cpu.e.1"), Text("s.detect.cpu.sln.1")}};
    const std::wstring processor = describe("s.fmt.detect.cpu.pass.item");
    const std::wstring advice = Text("s.detect.cpu.sln.2");
    if (aCpu.m_nMinOtherUsage >= kOtherUsageLimit)
        return {ITEM_STATE_NOT_PASS, 153, {Text("s.detect.cpu.e.2"), advice, processor}};
    if (aCpu.m_nMinTotalUsage >= kTotalUsageLimit)
        return {ITEM_STATE_NOT_PASS, 153, {Text("s.detect.cpu.more.85.per"), advice, processor}};
    return {ITEM_STATE_PASS, 133, {Text("s.detect.cpu.less.20.per"), processor}};
}

Verdict Judge(const CMemoryInfoHandler& aMemory) {
    const double free = InUnits(aMemory.m_ullAvailPhys, kMiB);
    if (free < kMinFreeMemoryMiB) {
        const std::wstring finding = FormatText("s.fmt.detect.mem.less.500", static_cast<int>(free));
        return {ITEM_STATE_NOT_PASS, 103, {finding, Text("s.detect.mem.sln.1")}};
    }
    // Exactly 1024 is still given in MiB, while 2048 is given as 2 GiB. This format receives a
    // double, the one below an int.
    if (free > 1024)
        return {ITEM_STATE_PASS, 65, {FormatText("s.fmt.detect.mem.gb", free / 1024)}};
    return {ITEM_STATE_PASS, 65, {FormatText("s.fmt.detect.mem.mb", static_cast<int>(free))}};
}

Verdict Judge(const CAudioDeviceHandler& aAudio) {
    const std::wstring microphones = ListDevices("s.fmt.detect.audio.mic", aAudio.m_captureDevices);
    const std::wstring speakers = ListDevices("s.fmt.detect.audio.speaker", aAudio.m_renderDevices);
    if (aAudio.m_captureDevices.empty()) {
        // The missing microphone comes first. Speakers are listed only if there are some, so with
        // neither device the row has just these two lines.
        Verdict verdict = {
            ITEM_STATE_NOT_PASS, 123, {Text("s.detect.audio.no.mic"), Text("s.detect.audio.sln.mic")}};
        if (!aAudio.m_renderDevices.empty())
            verdict.lines.push_back(speakers);
        return verdict;
    }
    if (aAudio.m_renderDevices.empty()) {
        const std::wstring advice = Text("s.detect.audio.sln.1");
        return {ITEM_STATE_NOT_PASS, 123, {Text("s.detect.audio.no.speaker"), advice, microphones}};
    }
    return {ITEM_STATE_PASS, 150, {microphones, speakers}};
}

Verdict Judge(const CVideoDeviceHandler& aVideo) {
    // A missing camera is a problem, not a failure as a missing microphone or speaker is.
    if (aVideo.m_videoDevices.empty())
        return {ITEM_STATE_PROBLEM, 103, {Text("s.detect.video.no.cam"), Text("s.detect.video.sln")}};
    return {ITEM_STATE_PASS, 65, {ListDevices("s.fmt.detect.video", aVideo.m_videoDevices)}};
}

Verdict Judge(const CDiskSpaceHandler& aDisk) {
    const double appDataFree = InUnits(aDisk.m_ullAppDataDriveFree, kGiB);
    const double windowsFree = InUnits(aDisk.m_ullWindowsDriveFree, kGiB);
    const bool appDataLow = appDataFree < kMinAppDataGiB;
    const bool windowsLow = windowsFree < kMinWindowsGiB;
    const std::wstring appData =
        FormatText(appDataLow ? "s.fmt.detect.disk.less.gb" : "s.fmt.detect.disk.more", appDataFree);
    const std::wstring windows =
        FormatText(windowsLow ? "s.fmt.detect.disk.less.10gb" : "s.fmt.detect.disk.more.1", windowsFree);
    const std::wstring advice = Text("s.detect.disk.sln");
    // A low application data drive fails the check, while a low Windows drive alone is only a
    // problem. The advice follows the low drives: 0.5 and 50 GiB give the application data line,
    // the advice, then the Windows line.
    if (appDataLow && windowsLow)
        return {ITEM_STATE_NOT_PASS, 150, {appData, windows, advice}};
    if (appDataLow)
        return {ITEM_STATE_NOT_PASS, 150, {appData, advice, windows}};
    if (windowsLow)
        return {ITEM_STATE_PROBLEM, 150, {windows, advice, appData}};
    return {ITEM_STATE_PASS, 103, {appData, windows}};
}

Verdict Judge(const CDisplayAdapterHandler& aDisplay) {
    const DisplayAdapterInfo* adapter = aDisplay.GetPreferredAdapter();
    const std::wstring advice = Text("s.detect.display.sln");
    if (!adapter)
        return {ITEM_STATE_PROBLEM, 103, {Text("s.detect.display.err"), advice}};
    // Reads the adapter, so it may be called only after the null test above.
    const auto describe = [&](const char* aKey) {
        return FormatText(aKey, adapter->nScreenWidth, adapter->nScreenHeight,
                          adapter->strDescription.c_str());
    };
    if (adapter->bExternalDac)
        return {ITEM_STATE_PASS, 65, {describe("s.fmt.detect.display")}};
    return {ITEM_STATE_PROBLEM, 103, {describe("s.fmt.detect.display.1"), advice}};
}

Verdict Judge(const CSystemInfoHandler& aSystem) {
    const wchar_t* name = aSystem.m_strOSName.c_str();
    if (!aSystem.m_bWin7OrLater)
        return {
            ITEM_STATE_NOT_PASS, 103, {FormatText("s.fmt.detect.sys.err", name), Text("s.detect.sys.sln")}};
    // This also matches Windows 8.1. It is reached only by a system that has passed the test
    // above.
    if (aSystem.m_strOSName.find(L"Windows 8") != std::wstring::npos)
        return {ITEM_STATE_PROBLEM, 103, {kWindows8Advice}};
    return {ITEM_STATE_PASS, 65, {FormatText("s.fmt.detect.sys.pass", name)}};
}

Verdict Judge(const CNetAdapterHandler& aNet) {
    if (aNet.m_adapters.empty())
        return {ITEM_STATE_NOT_PASS,
                126,
                {Text("s.detect.net.adapter.none"), Text("s.detect.net.adapter.sln.1")}};
    const std::wstring adapters = ListAdapters(aNet);
    // Adapters without a connection get the same state as no adapter at all, but other advice and
    // a text that names them.
    if (!aNet.m_bNetWorkConnected) {
        const std::wstring finding = FormatText("s.fmt.detect.net.adapter.err", adapters.c_str());
        return {ITEM_STATE_NOT_PASS, 126, {finding, Text("s.detect.net.adapter.sln.2")}};
    }
    return {ITEM_STATE_PASS, 126, {FormatText("s.fmt.detect.net.adapter.pass", adapters.c_str())}};
}

Verdict Judge(const CIPSiteHandler& aSite) {
    // Tested before the counts, so that a stopped check is not reported as a lost connection.
    if (!aSite.m_bDone)
        return Cancelled();
    int carrierOk = 0;
    int reachable = 0;
    GetIPSiteResult(&aSite, carrierOk, reachable);
    if (!reachable)
        return {ITEM_STATE_NOT_PASS, 103, {Text("s.detect.ip.err.disconnect"), Text("s.detect.ip.sln.1")}};
    std::wstring place;
    for (const std::wstring& region : aSite.m_regions)
        place += region;
    place += L' ' + aSite.m_strClientIp;
    // Reachable sites with carrierOk at 0 make a problem, not a failure. In place, the regions
    // stand without separators, followed by a blank and the client's address.
    if (!carrierOk)
        return {ITEM_STATE_PROBLEM, 103, {Text("s.detect.problem") + place, Text("s.detect.ip.sln")}};
    return {ITEM_STATE_PASS, 65, {Text("s.detect.pass.head") + place}};
}

Verdict Judge(const CServerNetHandler& aServers) {
    if (!aServers.m_bDone)
        return Cancelled();
    // Two good servers are enough, however many others are bad. Good or bad, a server gets its
    // text, and the texts go into servers while lines stays empty.
    Verdict verdict = {
        aServers.GetGoodServerCount() >= kMinGoodServers ? ITEM_STATE_PASS : ITEM_STATE_NOT_PASS, 121};
    for (const ServerNetInfo& server : aServers.m_vecServerNetInfo) {
        verdict.servers.push_back(
            FormatText("s.fmt.detect.net", server.strName.c_str(), server.nAvgDelay, server.nLossPercent));
    }
    return verdict;
}

Verdict Judge(const CProcessHandler& aProcess) {
    if (!aProcess.m_bFound)
        return {ITEM_STATE_PASS, 83, {Text("s.detect.process.pass")}};
    const std::wstring finding = Text("s.detect.problem") + kWatchedProgram + Text("s.process.running");
    const std::wstring advice = Text("s.detect.ts0.sln") + kWatchedProgram + Text("s.detect.ts0.sln.tail");
    return {ITEM_STATE_PROBLEM, 103, {finding, advice}};
}

// Gives the judges one signature, so that they fit into the table. The cast is not checked at run
// time: the entry's position must match the handler's class.
template <class Check>
Verdict JudgeAs(const IDetectHandler& aCheck) {
    return Judge(static_cast<const Check&>(aCheck));
}

// In the order of DetectType.
constexpr struct {
    const char* titleKey;
    Verdict (*judge)(const IDetectHandler&);
} kChecks[] = {
    {"s.detect.cpu", JudgeAs<CCpuInfoHandler>},
    {"s.detect.mem", JudgeAs<CMemoryInfoHandler>},
    {"s.detect.audio", JudgeAs<CAudioDeviceHandler>},
    {"s.detect.video", JudgeAs<CVideoDeviceHandler>},
    {"s.detect.disk", JudgeAs<CDiskSpaceHandler>},
    {"s.detect.display.adapter", JudgeAs<CDisplayAdapterHandler>},
    {"s.detect.sys", JudgeAs<CSystemInfoHandler>},
    {"s.detect.net.adapter", JudgeAs<CNetAdapterHandler>},
    {"s.detect.net.local", JudgeAs<CIPSiteHandler>},
    {"s.detect.net.server", JudgeAs<CServerNetHandler>},
    {"s.detect.ts0", JudgeAs<CProcessHandler>},
};
// This checks the number of entries, not their order. A new type needs its entry at the position
// of its value.
static_assert(std::size(kChecks) == DETECT_PROCESS + 1);

} // namespace

Verdict JudgeCheck(const IDetectHandler& aCheck) {
    // The type serves as an index, so it must lie between 0 and DETECT_PROCESS; the same holds for
    // GetCheckTitle.
    return kChecks[aCheck.GetType()].judge(aCheck);
}

std::wstring GetVerdictText(const Verdict& aVerdict) {
    // Has to come before the state, because Cancelled also sets ITEM_STATE_NOT_PASS and would
    // otherwise read as a failed check.
    if (aVerdict.cancelled)
        return Text("s.detect.canceled");
    if (aVerdict.state == ITEM_STATE_PASS)
        return Text("s.detect.pass");
    return Text(aVerdict.state == ITEM_STATE_PROBLEM ? "s.detect.get.problem" : "s.detect.not.pass");
}

std::wstring GetCheckTitle(int aType) {
    return Text(kChecks[aType].titleKey);
}

std::wstring ListAdapters(const CNetAdapterHandler& aCheck) {
    std::wstring list;
    for (const NetAdapterInfo& adapter : aCheck.m_adapters) {
        // An adapter without a description adds neither text nor separator: "A", an empty one and
        // "B" give "A，B".
        if (&adapter != &aCheck.m_adapters.front() && !adapter.strDescription.empty())
            list += kNameSeparator;
        list += adapter.strDescription;
    }
    return list;
}
