#pragma once

#include "app/ui/delegatemain.h"
#include "tests/app/ui/checks.h"
#include "tests/support/mouse.h"

namespace test {

inline bool IsShown(const CControlUI* aControl) {
    return !aControl || (aControl->IsVisible() && IsShown(aControl->GetParent()));
}

// The labels on view that have a text, in document order.
inline std::vector<CLabelUI*> ShownLabels(CControlUI& aRoot) {
    std::vector<CLabelUI*> labels;
    aRoot.FindControl(CollectLabels, &labels);
    const auto isBlank = [](const CLabelUI* aLabel) {
        return !IsShown(aLabel) || aLabel->GetText().IsEmpty();
    };
    labels.erase(std::remove_if(labels.begin(), labels.end(), isBlank), labels.end());
    return labels;
}

// Their texts, with a vertical bar between them.
inline std::string ShownText(CControlUI& aRoot) {
    std::string text;
    for (const CLabelUI* label : ShownLabels(aRoot))
        text += (text.empty() ? "" : "|") + WideToUtf8(label->GetText().Get());
    return text;
}

// The real main window within the test program, for runs with set results.
class CMainWindow {
public:
    explicit CMainWindow(const char* aLanguage = "en_US") {
        UseLanguage(aLanguage);
        handle = DelegateMain::Instance()->Create(nullptr, L"", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0, 0,
                                                  500, 400);
        REQUIRE(handle);
    }

    CMainWindow(const CMainWindow&) = delete;
    CMainWindow& operator=(const CMainWindow&) = delete;

    ~CMainWindow() {
        CHECK(DelegateDetect::Shutdown(kPatience.count()));
        DestroyWindow(handle);
        CHECK(TakeQuitMessage());
    }

    CPaintManagerUI& Manager() const { return DelegateMain::Instance()->GetPaintManager(); }

    CControlUI& operator[](const wchar_t* aName) const {
        Manager().UpdateLayout();
        CControlUI* control = Manager().FindControl(aName);
        REQUIRE(control);
        return *control;
    }

    void Click(const wchar_t* aName) const { ClickAt(handle, CenterOf((*this)[aName].GetPos())); }

    // Starts a run as the user does, and swaps its checks before the window has heard of the first.
    void Start(CComputer& aComputer) const {
        DelegateMain::Instance()->OnSettingsDownloaded();
        Click(IsShown(&(*this)[L"start_detect"]) ? L"start_detect" : L"control_detect");
        if (auto* cpu = DelegateDetect::Instance()->GetHandlerByType(DETECT_CPU))
            static_cast<CCpuInfoHandler*>(cpu)->Interrupt();
        DelegateDetect::Instance()->StartDetect(aComputer.Take());
    }

    void AwaitEnd() const {
        REQUIRE(PumpUntil([&] { return !(*this)[L"state_gif"].IsVisible(); }));
    }

    void Run(CComputer& aComputer) const {
        Start(aComputer);
        AwaitEnd();
    }

    // Runs until the public-address check is waiting for its answer.
    void RunToPublicAddress(CComputer& aComputer) const {
        aComputer.site.m_bDone = false;
        aComputer.site.Hold();
        Start(aComputer);
        const auto* list = AsContainer(&(*this)[L"layout_display_ret"]);
        REQUIRE(PumpUntil([&] { return list->GetCount() == 2 + 9 + 2 + 1; }));
    }

    HWND handle = nullptr;

private:
    static bool TakeQuitMessage() {
        for (MSG message; PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);) {
            if (message.message == WM_QUIT)
                return true;
            DispatchMessageW(&message);
        }
        return false;
    }
};

} // namespace test
