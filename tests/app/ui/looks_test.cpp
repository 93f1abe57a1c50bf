// Takes both windows through their states in every language. To look at them as well, name a folder:
//     KLORB_SCREENSHOTS=/tmp/looks ./dev test ui -- -R looks

#include "app/ui/updateframe.h"
#include "tests/app/ui/window.h"
#include "tests/support/screenshot.h"

#include <cstdlib>

using namespace test;

namespace {

// Windows' own font is somewhat wider than the one that stands in for it here.
constexpr double kFontMargin = 1.1;

// Lays the window out anew, then checks that each visible label has room for its text and ends
// inside the window. The name goes into the picture's file name, so two states with the same name
// would overwrite each other.
void Inspect(WindowImplBase& aWindow, const std::string& aName) {
    CAPTURE(aName);
    aWindow.GetPaintManager().UpdateLayout();
    const RECT client = aWindow.GetPaintManager().GetRoot()->GetPos();
    for (CLabelUI* label : ShownLabels(*aWindow.GetPaintManager().GetRoot())) {
        CAPTURE(label->GetText().Get());
        const int needed = label->GetTextWidth();
        // A label that wants just its text's width grows with it and needs no margin. With another
        // label, a text of 200 pixels needs a control of at least 220.
        const bool followsText = label->GetWantedLength(Axis::Horizontal) == needed;
        CHECK((followsText || needed * kFontMargin <= Width(label->GetPos())));
        CHECK(label->GetPos().right <= client.right);
    }
    if (const char* folder = std::getenv("KLORB_SCREENSHOTS"))
        SaveScreenshot(aWindow.GetHWND(), std::string(folder) + "/" + aName + ".png");
}

// Between them, the two show every finding and every piece of advice.
void MakePoor(CComputer& aPc) {
    aPc.cpu.m_ullClockHz = 1'100'000'000;
    aPc.memory.m_ullAvailPhys = 312 * kMiB;
    aPc.disk.m_ullAppDataDriveFree = aPc.disk.m_ullWindowsDriveFree = 700 * kMiB;
    aPc.system.m_strOSName = L"Microsoft Windows XP Professional";
    aPc.system.m_bWin7OrLater = false;
    aPc.audio.m_captureDevices.clear();
    aPc.video.m_videoDevices.clear();
    aPc.display.m_displayAdapters.clear();
    aPc.net.m_adapters.clear();
    aPc.process.m_bFound = true;
    aPc.site.m_regions.clear();
    aPc.Degrade(0, 0, 100);
}

void MakeBusy(CComputer& aPc) {
    aPc.cpu.m_nMinOtherUsage = 60;
    aPc.system.m_strOSName = L"Microsoft Windows 8.1";
    aPc.audio.m_renderDevices.clear();
    aPc.display.m_displayAdapters[0].bExternalDac = false;
    aPc.net.m_bNetWorkConnected = false;
    aPc.site.m_regions.back() = L"长城宽带";
    // Keeps the first server good, so that good and bad servers stand side by side in one list.
    aPc.Degrade(1, 1280, 12);
}

// Each change is made to a fresh passing computer before the run; the name becomes part of the
// picture's name.
const struct {
    const char* name;
    void (*change)(CComputer&);
} kRuns[] = {
    {"passed", [](CComputer&) {}},
    {"poor", MakePoor},
    {"busy", MakeBusy},
    {"lossy", [](CComputer& aPc) { aPc.Degrade(0, 20, 5), aPc.memory.m_ullTotalPhys = 2 * kGiB; }},
    {"slow", [](CComputer& aPc) { aPc.Degrade(0, 200, 0), aPc.memory.m_ullTotalPhys = 4 * kGiB; }},
    {"carrier",
     [](CComputer& aPc) { aPc.site.m_regions.back() = L"长城宽带", aPc.cpu.m_nMinTotalUsage = 90; }},
};

} // namespace

TEST_CASE("every text fits its control in every state and language") {
    for (const std::string language : kLanguages) {
        // One window serves all the runs of a language, so the texts of one run must give way to
        // those of the next.
        const CMainWindow window(language.c_str());
        DelegateMain& main = *DelegateMain::Instance();
        Inspect(main, language + "-welcome");

        CUpdateFrame offer;
        REQUIRE(offer.Create(window.handle, L"", WS_POPUPWINDOW | WS_VISIBLE, 0));
        offer.SetVersion(L"10.20.300.4000");
        // The | splits this into three rows, which mix two scripts and contain characters that are
        // markup elsewhere.
        offer.FillUpdateInfo(
            L"The network check finishes sooner.|新增对 USB 摄像头的检测。|Sound & video <b>fixes</b>");
        Inspect(offer, language + "-offer");
        DestroyWindow(offer.GetHWND());

        CComputer waiting;
        // This run stands still at the public address, so the running state can be inspected
        // before the click below cancels it.
        window.RunToPublicAddress(waiting);
        Inspect(main, language + "-running");
        window.Click(L"control_detect");
        window.AwaitEnd();
        Inspect(main, language + "-cancelled");

        for (const auto& run : kRuns) {
            CComputer pc;
            run.change(pc);
            window.Run(pc);
            Inspect(main, language + "-" + run.name);
            TurnWheel(window.handle, CenterOf(window[L"layout_display_ret"].GetPos()), -7);
            Inspect(main, language + "-" + run.name + "-scrolled");
        }
    }
}
