/*
 * Checks the window kit by building small windows from layout text, sending them mouse and window
 * messages, and comparing positions and drawn pixels with worked-out values. The test window
 * writes its layout to a file, creates itself from it, and can then be asked where a control lies
 * or how a part looks. Drawing goes into a bitmap, so the checks don't depend on what is on the
 * screen. The last two cases look at how windows act on each other: a modal dialog and its owner,
 * a shadow and the window it surrounds.
 */
#include "SkinKit/skinkit.h"

#include "tests/support/host.h"
#include "tests/support/mouse.h"

using namespace test;

namespace {

// The cells of faces.png. The last is half transparent.
constexpr COLORREF kFaces[FACE_COUNT] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(127, 127, 127)};
constexpr COLORREF kWhite = RGB(255, 255, 255);

// The picture doubles as the mark that the set-up has run, so the steps below are taken only while
// it doesn't exist.
void PrepareKit() {
    if (FileExists("faces.png"))
        return;
    // The picture holds four cells of 4 by 4, one per face. The last is black at half opacity,
    // which over white gives the grey of 127 in kFaces.
    WriteFile("faces.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="4">
        <rect width="4" height="4" fill="#f00"/><rect x="4" width="4" height="4" fill="#0f0"/>
        <rect x="8" width="4" height="4" fill="#00f"/><rect x="12" width="4" height="4" opacity=".5"/></svg>)");
    RunOnHost("rsvg-convert faces.svg -o faces.png");
    CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath());
    REQUIRE(CWndShadow::Initialize(GetModuleHandleW(nullptr)));
}

// A white window of 200 by 100, with a caption of 30, that shows the given controls.
class CTestWindow : public WindowImplBase {
public:
    // The kit has to be prepared first, since creating the window loads the layout from the
    // resource path. Each window overwrites layout.xml just before it is created. The window
    // starts at 10 by 10, and the 200 by 100 that the tests count on comes from the layout's size
    // attribute.
    explicit CTestWindow(const std::string& aControls, HWND aOwner = nullptr) {
        PrepareKit();
        WriteFile("layout.xml",
                  R"(<Window size="200,100" caption="0,0,0,30"><Container bkcolor="#FFFFFFFF">)" + aControls +
                      "</Container></Window>");
        Create(aOwner, L"", WS_POPUP | WS_VISIBLE, 0, 0, 0, 10, 10);
    }

    // Laying out first makes changes of visibility or height show up in the position that the
    // caller reads. An unknown name ends the test case here.
    CControlUI& operator[](const wchar_t* aName) {
        GetPaintManager().UpdateLayout();
        CControlUI* control = GetPaintManager().FindControl(aName);
        REQUIRE(control);
        return *control;
    }

    // Gives "left,top widthxheight", so that one comparison covers the whole rectangle: left 10,
    // top 35, right 50 and bottom 55 become "10,35 40x20".
    std::string Place(const wchar_t* aName) {
        const RECT& at = (*this)[aName].GetPos();
        return std::to_string(at.left) + "," + std::to_string(at.top) + " " + std::to_string(Width(at)) +
               "x" + std::to_string(Height(at));
    }

    // The colours of a part, row by row.
    std::vector<COLORREF> Pixels(const RECT& aPart) {
        // The bitmap is as large as the window's layout, so parts are given in client coordinates
        // and must stay within 200 by 100.
        const auto bitmap = CSkinBitmap::Create({200, 100});
        SendMessageW(WM_PRINTCLIENT, reinterpret_cast<WPARAM>(bitmap->GetDc()));
        std::vector<COLORREF> pixels;
        for (int y = aPart.top; y < aPart.bottom; ++y) {
            for (int x = aPart.left; x < aPart.right; ++x)
                pixels.push_back(GetPixel(bitmap->GetDc(), x, y));
        }
        return pixels;
    }

    COLORREF Pixel(POINT aAt) { return Pixels({aAt.x, aAt.y, aAt.x + 1, aAt.y + 1})[0]; }

    // Blank means exactly white in each pixel, so even a faint edge of a letter counts as drawn.
    bool IsBlank(const RECT& aPart) {
        const auto pixels = Pixels(aPart);
        return std::all_of(pixels.begin(), pixels.end(), [](COLORREF aPixel) { return aPixel == kWhite; });
    }

    void Mouse(UINT aMessage, POINT aPoint) { SendMouse(GetHWND(), aMessage, aPoint); }

    // Must be set before a button is clicked, because calling an empty std::function throws.
    std::function<void()> onClick;

private:
    const wchar_t* GetWindowClassName() const override { return L"TestWindow"; }
    std::wstring GetSkinFolder() const override { return {}; }
    std::wstring GetSkinFile() const override { return L"layout.xml"; }
    void OnClick(const Notification&) override { onClick(); }
};

} // namespace

TEST_CASE("layouts give fixed lengths first, share the rest, and skip what is hidden") {
    CTestWindow window(R"(<HorizontalLayout inset="10,5,9,15" childalign="center">
        <Control name="fixed" width="40" maxheight="20"/><Control name="hidden" width="21" visible="false"/>
        <Control name="first"/>
        <VerticalLayout name="second" height="auto"><Control height="7"/><Control height="9"/></VerticalLayout>
        </HorizontalLayout>)");
    // The inset leaves 181 by 80. After the fixed 40 there are 141 to share, so the first gets 70
    // and the last the odd one, 71. Centring puts the control of height 20 at 5 + (80 - 20) / 2 =
    // 35, and the one of 7 + 9 = 16 at 37.
    CHECK(window.Place(L"fixed") == "10,35 40x20");
    CHECK(window.Place(L"first") == "50,5 70x80");
    CHECK(window.Place(L"second") == "120,37 71x16");
    // Once shown, the control takes its 21 as well, and 181 - 40 - 21 = 120 gives 60 to each of
    // the other two.
    window[L"hidden"].SetVisible(true);
    CHECK(window.Place(L"first") == "71,5 60x80");
    CHECK_FALSE(window.GetPaintManager().FindControl(L"absent"));
}

TEST_CASE("a layout that cannot be built makes no window") {
    // The three fail for different reasons: an element left open, an element nobody knows, and a
    // child in a control that takes none.
    for (const char* controls : {"<Label>", "<Unknown/>", "<Label><Label/></Label>"})
        CHECK_FALSE(CTestWindow(controls).GetHWND());
}

TEST_CASE("a button shows its four faces, and clicks only when pressed and released on it while enabled") {
    CTestWindow window(R"(<Button name="button" width="50" height="20" faces="faces.png"/>)");
    constexpr POINT kOn = {25, 10};
    constexpr POINT kOff = {100, 10};
    int clicks = 0;
    window.onClick = [&] { ++clicks; };
    // The button lies within the caption's 30 rows but must still get the mouse itself, while the
    // caption beside it drags the window. Row 30 is the first one below the caption.
    CHECK(HitTest(window.GetHWND(), kOn) == HTCLIENT);
    CHECK(HitTest(window.GetHWND(), kOff) == HTCAPTION);
    CHECK(HitTest(window.GetHWND(), {100, 30}) == HTCLIENT);

    // Each step builds on the state left by the one before, and clicks is the running total. A
    // press dragged off and released outside doesn't count, nor does a press outside released on
    // the button. Only the press and release both on it raise the total to 1.
    const struct {
        UINT message;
        POINT at;
        ButtonFace face;
        int clicks;
    } steps[] = {
        {WM_MOUSEMOVE, kOn, FACE_HOT, 0},       {WM_LBUTTONDOWN, kOn, FACE_PRESSED, 0},
        {WM_MOUSEMOVE, kOff, FACE_NORMAL, 0},   {WM_LBUTTONUP, kOff, FACE_NORMAL, 0},
        {WM_LBUTTONDOWN, kOff, FACE_NORMAL, 0}, {WM_LBUTTONUP, kOn, FACE_HOT, 0},
        {WM_LBUTTONDOWN, kOn, FACE_PRESSED, 0}, {WM_LBUTTONUP, kOn, FACE_HOT, 1},
        {WM_MOUSELEAVE, kOn, FACE_NORMAL, 1},
    };
    for (const auto& step : steps) {
        INFO("step ", &step - steps);
        window.Mouse(step.message, step.at);
        CHECK(window.Pixel(kOn) == kFaces[step.face]);
        CHECK(clicks == step.clicks);
    }

    // The disabled face lets the white of the window through, and the total stays at 1 although
    // the same click counted before.
    window[L"button"].SetEnabled(false);
    ClickAt(window.GetHWND(), kOn);
    CHECK(window.Pixel(kOn) == kFaces[FACE_DISABLED]);
    CHECK(clicks == 1);

    // The handler may destroy the button under the pointer.
    window[L"button"].SetEnabled(true);
    window.onClick = [&] { window.GetPaintManager().GetRoot()->RemoveAll(); };
    ClickAt(window.GetHWND(), kOn);
    // The button is gone by now, so this move would go wrong if the window still remembered it as
    // the control under the pointer.
    window.Mouse(WM_MOUSEMOVE, kOff);
    CHECK(window.Pixel(kOn) == kWhite);
}

TEST_CASE("a list scrolls by wheel, thumb and track, within its ends and its place") {
    CTestWindow window(R"(<List name="list" height="80" thumb="faces.png"><Control name="top" height="100"/>
        <Control height="300" bkcolor="#FF000000"/></List>)");
    const auto offset = [&] { return -window[L"top"].GetPos().top; };
    TurnWheel(window.GetHWND(), {50, 50}, -1);
    CHECK(offset() > 0);
    // The black item reaches far below the list's 80 rows, so any of it drawn outside the list
    // would show in this strip.
    CHECK(window.IsBlank({0, 80, 200, 100}));
    TurnWheel(window.GetHWND(), {50, 50}, -100);
    // The items are 400 high in a list of 80, so the end lies at 320 however far the wheel turns.
    CHECK(offset() == 320);
    TurnWheel(window.GetHWND(), {50, 50}, 100);
    CHECK(offset() == 0);

    // The thumb is 32 high, and so travels 48.
    window.Mouse(WM_LBUTTONDOWN, {195, 10});
    // The pointer moves down 24 of the 48, which is half of 320. It has also left the scroll bar
    // sideways, and the drag must go on regardless.
    window.Mouse(WM_MOUSEMOVE, {120, 34});
    CHECK(offset() == 160);
    window.Mouse(WM_LBUTTONUP, {120, 34});
    // With the button up the pointer no longer moves the thumb.
    window.Mouse(WM_MOUSEMOVE, {195, 50});
    CHECK(offset() == 160);
    // At 160 the thumb covers rows 24 to 56, so this hits the track below it and scrolls by one
    // page, the list's height of 80.
    ClickAt(window.GetHWND(), {195, 75});
    CHECK(offset() == 240);

    // Only 100 of content is left, so the offset of 240 must fall back to the new end, 100 - 80 =
    // 20.
    AsContainer(&window[L"list"])->GetItemAt(1)->SetVisible(false);
    CHECK(offset() == 20);
}

TEST_CASE("text is shown literally, and too much of it ends in an ellipsis") {
    CTestWindow window(R"(<Label name="label" width="100" height="25" valign="top" multiline="true"/>)");
    auto& label = static_cast<CLabelUI&>(window[L"label"]);
    // The part compared is larger than the label's 100 by 25, so text that spills over its edges
    // changes the result too.
    const auto look = [&](const std::wstring& aText) {
        label.SetText(aText);
        return window.Pixels({0, 0, 200, 50});
    };
    // If the ampersand were taken as a mark for a shortcut key, a doubled one would look like a
    // single one.
    CHECK((look(L"&&") != look(L"&")));
    CHECK((look(L"a&b") != look(L"ab")));

    const auto cut = look(std::wstring(5000, L'm'));
    CHECK(window.IsBlank({100, 0, 200, 100}));
    bool ellipsis = false;
    // How many letters fit depends on the font, so the loop tries 1 to 11 of them and accepts any
    // count that looks exactly like the shortened text.
    for (size_t kept = 1; kept < 12; ++kept)
        ellipsis |= cut == look(std::wstring(kept, L'm') + L"...");
    CHECK(ellipsis);

    label.SetText(L"several words that need more than a line");
    // With a height of 25 a second line doesn't fit and must be left out whole, not cut through.
    // At 50 it appears below row 17.
    CHECK(window.IsBlank({0, 17, 200, 100}));
    label.SetFixedHeight(50);
    CHECK_FALSE(window.IsBlank({0, 17, 200, 100}));
}

TEST_CASE("an animation goes through its frames") {
    CTestWindow window(R"(<Animation image="faces.png" frames="4" interval="10"/>)");
    // Reaching frame 0 after frame 3 shows that the animation starts over. As it repeats, a frame
    // missed in one round can be caught in the next.
    for (const int frame : {1, 3, 0})
        CHECK(PumpUntil([&] { return window.Pixel({100, 50}) == kFaces[frame]; }));
}

TEST_CASE("a modal window disables its owner and answers the code of its WM_CLOSE") {
    CTestWindow owner("");
    CTestWindow dialog(R"(<Button width="50" height="20"/>)", owner.GetHWND());
    bool quits = false;
    SUBCASE("closed") {}
    SUBCASE("ended by the quit message, which stays for the outer loop") {
        quits = true;
    }
    // The click is handled inside ShowModal's message loop, so this is the time at which the owner
    // must be disabled.
    dialog.onClick = [&] {
        CHECK_FALSE(IsWindowEnabled(owner.GetHWND()));
        quits ? PostQuitMessage(0) : static_cast<void>(dialog.PostMessageW(WM_CLOSE, 7));
    };
    // The messages are posted because ShowModal doesn't return until the dialog ends: they wait in
    // the queue until its loop fetches them.
    for (const UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP})
        dialog.PostMessageW(message, 0, MAKELPARAM(5, 5));
    CHECK(dialog.ShowModal() == (quits ? 0 : 7));
    CHECK_FALSE(dialog.GetHWND());
    CHECK(IsWindowEnabled(owner.GetHWND()));
    // This loop returns only on a quit message, so it would hang here if ShowModal had kept that
    // message to itself.
    if (quits)
        CPaintManagerUI::MessageLoop();
}

TEST_CASE("the shadow lies around its window, follows it and goes with it") {
    // Declared before the window, the shadow object is destroyed after it and is still there when
    // its window goes.
    CWndShadow shadow;
    CTestWindow window("");
    shadow.Create(window.GetHWND());
    REQUIRE(shadow.SetImage(L"faces.png", {3, 1, 5, 2}, {1, 0, 0, 0}));
    const HWND shadowWindow = FindWindowW(L"SkinKit.Shadow", nullptr);
    MoveWindow(window.GetHWND(), 50, 60, 300, 200, TRUE);
    RECT place = {};
    GetWindowRect(shadowWindow, &place);
    // The window covers 50, 60 to 350, 260. The shadow reaches out by 3, 1, 5 and 2, and the
    // second rectangle draws the left side back in by 1: 50 - 3 + 1 = 48.
    constexpr RECT kAround = {48, 59, 355, 262};
    CHECK(EqualRect(&place, &kAround));
    CHECK(IsWindowVisible(shadowWindow));

    for (const int command : {SW_HIDE, SW_MINIMIZE, SW_MAXIMIZE}) {
        CAPTURE(command);
        ShowWindow(window.GetHWND(), command);
        CHECK_FALSE(IsWindowVisible(shadowWindow));
        // Going back to the normal state gives each command the same start, and shows that the
        // shadow returns with its window.
        ShowWindow(window.GetHWND(), SW_SHOWNORMAL);
        CHECK(IsWindowVisible(shadowWindow));
    }
    DestroyWindow(window.GetHWND());
    CHECK_FALSE(IsWindow(shadowWindow));
}
