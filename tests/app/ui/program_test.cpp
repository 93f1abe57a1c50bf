/*
 * Starts the program as a process of its own and uses it from outside: through clicks, window
 * messages, its log and its exit code. Tests with the Deployment fixture can change the network
 * around it, such as the echo count, a firewall rule or the service hosts, before the step that
 * depends on it. The others look into the program file, or damage the skin file and put it back.
 */
#include "app/detect/detecthandler.h"
#include "tests/support/klorb.h"
#include "tests/support/mouse.h"
#include "tests/support/rawsocket.h"

#include "Tesmor/text.h"

using namespace test;

namespace {

constexpr int kSilentPort = 8481;

// The texts of a message box.
std::string DialogText(HWND aDialog) {
    std::wstring all;
    for (HWND child = nullptr; (child = FindWindowExW(aDialog, child, nullptr, nullptr));) {
        wchar_t text[1024] = {};
        // WM_GETTEXT also works for a control of another process, where GetWindowTextW would not
        // return its text.
        SendMessageW(child, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text));
        all += text;
    }
    return WideToUtf8(all);
}

} // namespace

TEST_CASE_FIXTURE(Deployment, "a user starts, cancels, checks again and closes") {
    SetEchoCount(3);
    const CKlorb klorb;
    // The start button has no effect until the settings have arrived.
    klorb.AwaitLog("ParseDownloadConfig");
    {
        // The run cannot be over before the click while the public address is out of reach.
        const CFirewallRule silence("tcp dport " + std::to_string(CStandIns::kPort) + " drop");
        klorb.Start();
        klorb.AwaitCheck(DETECT_CPU);
        klorb.Click(L"control_detect");
        klorb.AwaitLog(CKlorb::kRunCancelled);
    }

    // The firewall rule ended with the block above, so this run can reach the public address and
    // finish.
    klorb.Click(L"control_detect");
    klorb.AwaitLog(CKlorb::kRunFinished);
    CHECK(Contains(klorb.Log(), "network failures = 0"));
    // The servers are measured carrier by carrier: Telecom, Unicom, Mobile, and the same again.
    int position = 0;
    for (const char* host : {"3", "1", "5", "4", "2", "6"})
        CHECK(Contains(klorb.Log(), "[" + std::to_string(position++) + "]->strUrl =127.0.1." + host));
    CHECK(klorb.Close() == 0);
}

TEST_CASE_FIXTURE(Deployment, "a silent download server does not keep the user from starting") {
    CRawListener silent(kSilentPort);
    SetServiceHosts(CStandIns::kHost, "127.0.0.1:" + std::to_string(kSilentPort));
    const CKlorb klorb;
    klorb.Start();
    klorb.AwaitCheck(DETECT_CPU);
}

TEST_CASE_FIXTURE(Deployment,
                  "the window fits a small screen, minimises, and is raised by a second instance") {
    const CKlorb klorb;
    const HWND window = klorb.MainWindow();
    RECT place = {};
    GetWindowRect(window, &place);
    CHECK((Width(place) > 500 && Width(place) <= 1024 && Height(place) <= 768 - 48));
    CHECK(CenterOf(place).x == GetSystemMetrics(SM_CXSCREEN) / 2);

    CHECK(HitTest(window, {400, 20}) == HTCAPTION);
    // The same point is client area before the start and drags the window afterwards, when the
    // page has changed.
    CHECK(HitTest(window, {400, 160}) == HTCLIENT);
    klorb.Start();
    CHECK(PumpUntil([&] { return HitTest(window, {400, 160}) == HTCAPTION; }));

    klorb.Click(L"minbtn");
    REQUIRE(PumpUntil([&] { return IsIconic(window); }));
    CHECK(CKlorb().AwaitExit() == 0);
    CHECK(PumpUntil([&] { return !IsIconic(window) && GetForegroundWindow() == window; }));
    CHECK(klorb.Close() == 0);
}

TEST_CASE("the program has its icon and asks for administrator rights") {
    // Maps the file for its resources alone; no code of the program runs, so no rights are asked
    // for.
    const CModuleHandle program(LoadLibraryExW(L"KLORB.exe", nullptr, LOAD_LIBRARY_AS_DATAFILE));
    CHECK(LoadImageW(program.Get(), MAKEINTRESOURCEW(107), IMAGE_ICON, 32, 32, 0));
    const HRSRC manifest = FindResourceW(program.Get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
    REQUIRE(manifest);
    CHECK(Contains({static_cast<const char*>(LoadResource(program.Get(), manifest)),
                    SizeofResource(program.Get(), manifest)},
                   "requireAdministrator"));
}

TEST_CASE("a missing or damaged skin is reported by name") {
    // The case body runs again for each SUBCASE. The static keeps the intact file from the first
    // run.
    static const std::string skin = ReadFile("skin.zip");
    WriteFile("skin.zip", skin);
    SUBCASE("missing") {
        DeleteFileA("skin.zip");
    }
    SUBCASE("cut short") {
        WriteFile("skin.zip", skin.substr(0, skin.size() / 2));
    }
    SUBCASE("damaged in a picture") {
        std::string damaged = skin;
        // A mask other than zero is sure to change the byte, so the file keeps its size but
        // differs 500 bytes past the picture's name.
        damaged.at(skin.find("skin/running.png") + 500) ^= 0x55;
        WriteFile("skin.zip", damaged);
    }
    SUBCASE("with a broken layout") {
        SetSkinEntry("skin/skin.xml", "<Window><Container>");
    }
    SUBCASE("with a layout that lacks the controls") {
        SetSkinEntry("skin/skin.xml", R"(<Window><Container name="root"/></Window>)");
    }
    const CKlorb klorb;
    const HWND box = klorb.AwaitWindow(L"#32770");
    // Put back before the checks, as other tests use the same file.
    WriteFile("skin.zip", skin);
    CHECK(Contains(DialogText(box), "skin.zip"));
    CHECK_FALSE(klorb.GetWindow(L"KLORB.MainWindow"));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    CHECK(klorb.AwaitExit() == 0);
}
