/*
 * Runs prepared checks in the main window and compares what it then shows with expected text. A
 * test creates the window, changes a CComputer, and lets the window run it to the end or hold at
 * the public address. Outline then gives the order and grouping of the list, Summary the texts
 * above it, and Row a single entry. The last three tests try the release notes, the start button
 * and the window frame without a run.
 */
#include "app/ui/controls.h"
#include "app/ui/texts.h"
#include "tests/app/ui/window.h"

using namespace test;

namespace {

// The list from top to bottom: a header with its counter, a separator as "-", a row by its title.
std::string Outline(const CMainWindow& aWindow) {
    const CContainerUI& list = *AsContainer(&aWindow[L"layout_display_ret"]);
    std::string outline;
    for (int index = 0; index < list.GetCount(); ++index) {
        const std::string text = ShownText(*list.GetItemAt(index));
        // Rows are told from headers by their tag. A row's text goes on with details after the
        // first |, so it is cut there, while a header keeps its counter, as in "Network|1|not
        // passed".
        outline += text.empty()                      ? "-"
                   : list.GetItemAt(index)->GetTag() ? text.substr(0, text.find('|'))
                                                     : text;
        outline += "; ";
    }
    return outline;
}

// The texts above the list, from the headline to the button.
std::string Summary(const CMainWindow& aWindow) {
    return ShownText(*aWindow[L"control_detect"].GetParent());
}

// The index counts headers and separators too: after a full run, 0 and 1 are the Network header
// and its separator, 2 and 3 its checks, 4 and 5 the header and separator of Computer, and 6 its
// first check.
CContainerUI& Row(const CMainWindow& aWindow, int aIndex) {
    return *AsContainer(AsContainer(&aWindow[L"layout_display_ret"])->GetItemAt(aIndex));
}

int PictureCell(const CControlUI& aControl) {
    const RECT& cell = aControl.GetBkImage().source;
    // The pictures lie side by side in a strip, all of one width: a cell from 48 to 72 gives 48 /
    // 24 = 2.
    return cell.left / Width(cell);
}

} // namespace

TEST_CASE("a run that passes keeps its order, and a second run with failures puts the worst first") {
    const CMainWindow window;
    CComputer good;
    window.Run(good);
    CHECK(Outline(window) ==
          "Network|2|checked, none failed; -; Internet access; Delay and packet loss; "
          "Computer|9|checked, none failed; -; Processor; Memory; Disk space; Operating system; "
          "Microphone and speakers; Camera; Graphics; Network adapter; Security software; ");
    CHECK(Summary(window) == "You are ready for your meeting|Network: |good. The best route is through 联通.|"
                             "Computer: fit for high-definition video.|Check again");
    CHECK(window[L"page_passed"].IsVisible());
    CHECK(PictureCell(window[L"state_icon"]) == 0);
    CHECK(ShownText(Row(window, 3)) ==
          "Delay and packet loss|Passed|电信服务器1: 21 ms, 0% lost|联通服务器1: 12 ms, 0% lost|"
          "移动服务器1: 33 ms, 0% lost|电信服务器2: 24 ms, 0% lost|联通服务器2: 15 ms, 0% lost|"
          "移动服务器2: 35 ms, 0% lost");
    CHECK(Height(Row(window, 3).GetPos()) == 121);

    CComputer bad;
    // One GB is too little for the Windows drive but gives only a warning, as does the missing
    // camera.
    bad.disk.m_ullWindowsDriveFree = kGiB;
    bad.audio.m_captureDevices.clear();
    bad.video.m_videoDevices.clear();
    bad.net.m_bNetWorkConnected = false;
    bad.Degrade(1, 20, 9);
    window.Run(bad);
    // Within each group, failures come first, then warnings, then passed checks, each in run
    // order. Delay, microphone and adapter fail, so the counters show 1 and 2, and the headline
    // their sum, 3.
    CHECK(Outline(window) ==
          "Network|1|not passed; -; Delay and packet loss; Internet access; "
          "Computer|2|not passed; -; Microphone and speakers; Network adapter; Disk space; Camera; "
          "Processor; Memory; Operating system; Graphics; Security software; ");
    CHECK(Summary(window) ==
          WideToUtf8(L"3 of the checks did not pass|Network: |" + Text("s.detect.net.lost") + L"|" +
                     Text("s.detect.sys.below.standard") + L"|Check again"));
    CHECK(window[L"page_failed"].IsVisible());
    CHECK(PictureCell(window[L"state_icon"]) == 1);
    // The icons of a row that did not pass, of one with a warning, and of one that passed.
    for (const auto& [row, cell] : {std::pair{6, 1}, {8, 2}, {10, 3}})
        CHECK(PictureCell(*Row(window, row).GetItemAt(0)) == cell);
    CHECK(Contains(ReadLog(), "strAdapters = Gigabit Ethernet"));
}

TEST_CASE("cancelling the wait for the public address counts that check as not passed") {
    const CMainWindow window;
    CComputer pc;
    window.RunToPublicAddress(pc);
    CHECK(StartsWith(Outline(window),
                     "Network|2|checks; -; Internet access; Computer|9|checked, none failed; "));
    CHECK(ShownText(Row(window, 2)) == "Internet access|Checking...");
    CHECK(Summary(window) == "Checking your computer and network...|Step 10 of 11|Cancel");

    window.Click(L"control_detect");
    window.AwaitEnd();
    // The address check counts as the one failure, and the delay check, which was never reached,
    // has no row.
    CHECK(StartsWith(Outline(window), "Network|1|not passed; -; Internet access; Computer|9|"));
    CHECK(ShownText(Row(window, 2)) == "Internet access|Check cancelled");
    CHECK(Summary(window) ==
          "Check cancelled|Stopped at step 10. Check again for a full result.|Check again");
    CHECK(window[L"page_cancelled"].IsVisible());
}

TEST_CASE("with no best server the summary has no network line") {
    const CMainWindow window;
    CComputer pc;
    // The raised limit lets 3000 ms pass the check, but that is still too slow for a best server,
    // so the network line stays empty and is left out.
    pc.servers.m_nDelayLimit = 5000;
    pc.Degrade(0, 3000, 0);
    window.Run(pc);
    CHECK(Summary(window) ==
          "You are ready for your meeting|Computer: fit for high-definition video.|Check again");
}

TEST_CASE("the release notes get a row for every piece, empty ones included") {
    const CMainWindow window;
    // There is one row more than there are separators, so an empty text still gives one row.
    for (const auto& [notes, rows] : {std::pair{L"", 1}, {L"a|b", 2}, {L"a|", 2}, {L"a||b", 3}}) {
        CUpdateFrame offer;
        REQUIRE(offer.Create(window.handle, L"", WS_POPUPWINDOW, 0));
        offer.FillUpdateInfo(notes);
        CHECK(AsContainer(offer.GetPaintManager().FindControl(L"updateinfolayout"))->GetCount() == rows);
    }
}

TEST_CASE("the start button does nothing before the settings have come") {
    const CMainWindow window;
    window.Click(L"start_detect");
    CHECK(window[L"welcome_page"].IsVisible());
    CHECK_FALSE(DelegateDetect::Instance()->GetHandlerByType(DETECT_CPU));
}

TEST_CASE("maximising fills the work area and swaps the two buttons, in a skin that has them") {
    const CMainWindow window;
    for (const wchar_t* name : {L"maxbtn", L"restorebtn"})
        AppendControl<CControlUI>(*window.Manager().GetRoot(), {{L"name", name}});
    // SendMessageW returns once the window has dealt with the message, so the results can be
    // checked without waiting.
    SendMessageW(window.handle, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    CHECK((!window[L"maxbtn"].IsVisible() && window[L"restorebtn"].IsVisible()));
    CHECK(Height(window[L"root"].GetPos()) == Height(GetMonitorOf(window.handle).rcWork));
    SendMessageW(window.handle, WM_SYSCOMMAND, SC_RESTORE, 0);
    CHECK((window[L"maxbtn"].IsVisible() && !window[L"restorebtn"].IsVisible()));
    CHECK(Height(window[L"root"].GetPos()) == window.Manager().GetInitSize().cy);
}
