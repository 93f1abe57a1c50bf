/*
 * Builds a computer whose checks hold results set by the test instead of measured ones. CComputer
 * creates the checks in run order, fills in values that pass, and offers a reference to each for
 * changes. A test changes what it needs, then either judges a single check, through its reference
 * or Get, or gives the whole list to a run through Take. UseLanguage loads the texts that verdicts
 * are made of.
 */
#pragma once

#include "app/detect/cpuinfohandler.h"
#include "app/detect/delegatedetect.h"
#include "app/detect/devicehandlers.h"
#include "app/detect/diskspacehandler.h"
#include "app/detect/displayadapterhandler.h"
#include "app/detect/ipsitehandler.h"
#include "app/detect/memoryinfohandler.h"
#include "app/detect/netadapterhandler.h"
#include "app/detect/processhandler.h"
#include "app/detect/servernethandler.h"
#include "app/detect/systeminfohandler.h"
#include "app/ui/skinwindow.h"
#include "tests/support/testing.h"

#include "Tesmor/text.h"

template <>
struct doctest::StringMaker<std::wstring> {
    static String convert(const std::wstring& aText) { return WideToUtf8(aText).c_str(); }
};

namespace test {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;
constexpr const char* kLanguages[] = {"en_US", "zh_CN", "zh_TW"};

inline void UseLanguage(const char* aLanguage) {
    REQUIRE(LoadSkinResources(GetModuleHandleW(nullptr), aLanguage));
}

// A check that measures nothing, and so keeps the results that it was given.
template <class Check>
class CSetCheckT : public Check {
public:
    int StartAsync() override { return 1; }
    void StopAsync() override { SetEvent(m_released.Get()); }
    // Without Hold there is no event, and the check returns 1 at once. After Hold it blocks its
    // thread until StopAsync sets the event, and then returns 1 as well.
    int DoDetect() override {
        return !m_released || WaitForSingleObject(m_released.Get(), INFINITE) == WAIT_OBJECT_0;
    }

    // Makes a background check last until the run is cancelled.
    void Hold() { m_released.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

private:
    // Manual reset keeps the event set, so a StopAsync that comes before the wait in DoDetect is
    // not lost.
    CKernelHandle m_released;
};

// The eleven checks, in run order, of a computer that passes them all. They stay usable after Take.
class CComputer {
    // Has to stay above the references: members are initialised in order of declaration, and Add
    // already appends to this list.
    DelegateDetect::Handlers m_checks;

    template <class Check>
    CSetCheckT<Check>& Add() {
        // The check sits on the heap, so its reference stays valid when the list grows or moves to
        // a new owner.
        m_checks.push_back(std::make_unique<CSetCheckT<Check>>());
        return static_cast<CSetCheckT<Check>&>(*m_checks.back());
    }

public:
    CComputer() {
        cpu.m_strCpuName = L"Example Core 8400 Processor";
        cpu.m_nCores = 6;
        cpu.m_nLogicalProcessors = 12;
        cpu.m_ullClockHz = 2'800'000'000;
        memory.m_ullTotalPhys = 16 * kGiB;
        memory.m_ullAvailPhys = 9 * kGiB + 512 * kMiB;
        disk.m_ullAppDataDriveFree = 310 * kGiB;
        disk.m_ullWindowsDriveFree = 82 * kGiB;
        system.m_strOSName = L"Microsoft Windows 10 Pro";
        system.m_bWin7OrLater = true;
        audio.m_captureDevices = {{L"", L"Headset"}, {L"", L"Webcam"}};
        audio.m_renderDevices = {{L"", L"Monitor"}};
        video.m_videoDevices = {{L"", L"HD Webcam"}};
        display.m_displayAdapters = {{L"Example Graphics 630", 1920, 1080, 60, true}};
        net.m_adapters = {{L"", L"Gigabit Ethernet", L""}};
        net.m_bNetWorkConnected = true;
        site.m_strClientIp = L"203.0.113.7";
        site.m_regions = {L"中国", L"上海", L"电信"};
        site.m_bDone = true;
        // The lowest delay, 12 ms, belongs to 联通服务器1, which is why tests expect 联通 as the best
        // carrier.
        servers.m_vecServerNetInfo = {{L"电信服务器1", "", 21}, {L"联通服务器1", "", 12},
                                      {L"移动服务器1", "", 33}, {L"电信服务器2", "", 24},
                                      {L"联通服务器2", "", 15}, {L"移动服务器2", "", 35}};
        servers.m_bDone = true;
    }

    DelegateDetect::Handlers Take() { return std::move(m_checks); }

    // Call it before Take: afterwards the list is empty, and the search has nothing to return.
    const IDetectHandler& Get(DetectType aType) const {
        return **std::find_if(m_checks.begin(), m_checks.end(),
                              [&](const auto& aCheck) { return aCheck->GetType() == aType; });
    }

    // Sets the delay and loss of all servers but the first aKept.
    void Degrade(size_t aKept, int aDelay, int aLoss) {
        for (size_t index = aKept; index < servers.m_vecServerNetInfo.size(); ++index) {
            servers.m_vecServerNetInfo[index].nAvgDelay = aDelay;
            servers.m_vecServerNetInfo[index].nLossPercent = aLoss;
        }
    }

    // The order of these lines is the run order, as each initialiser appends its check.
    CCpuInfoHandler& cpu = Add<CCpuInfoHandler>();
    CMemoryInfoHandler& memory = Add<CMemoryInfoHandler>();
    CDiskSpaceHandler& disk = Add<CDiskSpaceHandler>();
    CSystemInfoHandler& system = Add<CSystemInfoHandler>();
    CAudioDeviceHandler& audio = Add<CAudioDeviceHandler>();
    CVideoDeviceHandler& video = Add<CVideoDeviceHandler>();
    CDisplayAdapterHandler& display = Add<CDisplayAdapterHandler>();
    CNetAdapterHandler& net = Add<CNetAdapterHandler>();
    CProcessHandler& process = Add<CProcessHandler>();
    // These two keep the derived type, which gives tests access to Hold.
    CSetCheckT<CIPSiteHandler>& site = Add<CIPSiteHandler>();
    CSetCheckT<CServerNetHandler>& servers = Add<CServerNetHandler>();
};

} // namespace test
