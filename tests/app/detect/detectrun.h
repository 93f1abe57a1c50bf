#pragma once

#include "Ravlin/ravlin.h"
#include "Tesmor/handle.h"
#include "app/detect/delegatedetect.h"
#include "tests/support/testing.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace test {

// Stands in the main window's place: it attaches to the driver and notes what it is told.
class CDetectRun : public IDetectView {
public:
    CDetectRun()
        : m_window(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr)) {
        REQUIRE(CThreadManager::Instance());
        SetWindowLongPtrW(m_window.Get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(WindowProc));
        Driver().Attach(this);
    }

    ~CDetectRun() { CHECK(DelegateDetect::Shutdown(kPatience.count())); }

    static DelegateDetect& Driver() { return *DelegateDetect::Instance(); }

    // Starts a run of the one check, which lives until the next run.
    template <class Check>
    Check& Start(std::unique_ptr<Check> aCheck) {
        Check& check = *aCheck;
        DelegateDetect::Handlers handlers;
        handlers.push_back(std::move(aCheck));
        Forget();
        Driver().StartDetect(std::move(handlers));
        return check;
    }

    void StartAll() {
        Forget();
        Driver().StartDetect();
    }

    void AwaitBegin(int aType) {
        REQUIRE(PumpUntil([&] { return !begun.empty() && begun.back() == aType; }));
    }

    void AwaitEnd() {
        REQUIRE(PumpUntil([&] { return m_ended; }, 2 * kPatience));
    }

    std::vector<ServerEntry> servers;
    std::function<void(int aType)> onBegin;

    std::vector<int> begun;
    std::vector<int> finished;
    bool cancelled = false;
    mutable int serverQueries = 0;

private:
    static LRESULT CALLBACK WindowProc(HWND aWindow, UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
        if (aMessage == WM_DETECT_ROUTINE)
            Driver().OnDetectRoutine(static_cast<int>(aWParam));
        return DefWindowProcW(aWindow, aMessage, aWParam, aLParam);
    }

    HWND GetDetectWindow() const override { return m_window.Get(); }
    std::vector<ServerEntry> GetServerEntries() const override {
        ++serverQueries;
        return servers;
    }

    void AddDetectItem(IDetectHandler* aHandler) override {
        CHECK(begun == finished);
        CHECK(Driver().GetCurrentIndex() == static_cast<int>(begun.size()));
        begun.push_back(aHandler->GetType());
        if (onBegin)
            onBegin(aHandler->GetType());
    }

    void FinishDetectItem(IDetectHandler* aHandler, bool aCancelled) override {
        finished.push_back(aHandler->GetType());
        CHECK(begun == finished);
        cancelled = aCancelled;
        m_ended = aCancelled || static_cast<int>(finished.size()) == Driver().GetHandlerCount();
    }

    void Forget() {
        begun.clear();
        finished.clear();
        cancelled = m_ended = false;
    }

    CWindowHandle m_window;
    bool m_ended = false;
};

inline int CountInLog(const std::string& aText) {
    const std::string log = ReadLog();
    int count = 0;
    for (size_t at = log.find(aText); at != std::string::npos; at = log.find(aText, at + 1))
        ++count;
    return count;
}

inline void SetTrueIpHost(const std::string& aHost) {
    WriteFile("conf/setup.cfg", "[Hosts]\ntrueip=" + aHost + "\n");
}

} // namespace test
