#pragma once

#include "app/detect/detecthandler.h"
#include "app/detect/detectview.h"

#include <atomic>
#include <memory>
#include <vector>

class CThreadWrapper;

// Runs the checks one after another on the detection thread and reports each to the view.
// There is one per process. Its public operations belong to the user-interface thread, which must be Ravlin's
// main thread and keep its message loop running. It owns the checks, which live until the next run begins.
class DelegateDetect {
public:
    using Handlers = std::vector<std::unique_ptr<IDetectHandler>>;

    static constexpr DWORD kShutdownWaitMs = 2000;

    static DelegateDetect* Instance();

    // Ends the run, if any, without another word to the view, waits for the detection thread to end, and
    // deletes the checks and the driver. Does nothing when there is no driver.
    // False when a check is still stuck in a system call after the wait. All that it uses is then left alive:
    // the caller must not release WMI, and should end the process with TerminateProcess. The view is let go
    // in either case.
    static bool Shutdown(DWORD aWaitMs = kShutdownWaitMs);

    // Takes the view, which is borrowed until Shutdown and whose window must exist, and creates the detection
    // thread. Comes before the first run.
    void Attach(IDetectView* aView);

    // Begins a run of the eleven checks. The view first hears of it after the call has returned.
    void StartDetect();

    // Begins a run of the given checks. While a check of an earlier run is in flight, that run is cancelled,
    // the view hears no more of it, and the new run begins when that check has returned.
    void StartDetect(Handlers aHandlers);

    // Stops the background work. The check in flight completes and is reported as cancelled; none follows it.
    void CancelDetect();

    // Handles WM_DETECT_ROUTINE, given its wParam.
    void OnDetectRoutine(int aState);

    // The check of the current or last run with this DetectType, or null.
    IDetectHandler* GetHandlerByType(int aType) const;

    // The position in the run of the check begun last, and the number of checks in the run.
    int GetCurrentIndex() const { return m_nCurIndex; }
    int GetHandlerCount() const { return static_cast<int>(m_vecHandlers.size()); }

private:
    class DetectMsg;

    DelegateDetect() = default;
    ~DelegateDetect() = default;

    Handlers CreateHandlers() const;
    void BeginNextRun();
    void StopBackgroundWork();
    void PostHandler(size_t aIndex);
    void PostNextHandler(const IDetectHandler* aHandler);
    size_t IndexOf(const IDetectHandler* aHandler) const;
    bool StopThread(DWORD aWaitMs);

    // These two run on the detection thread. Their blocking send orders its writes before the view's reads.
    void OnDetectBegin(IDetectHandler* aHandler);
    void OnDetectFinish(IDetectHandler* aHandler);

    static DelegateDetect* s_instance;

    IDetectView* m_view = nullptr;
    HWND m_window = nullptr;
    CThreadWrapper* m_pThread = nullptr;
    IDetectHandler* m_pCurrnetHandler = nullptr;
    Handlers m_vecHandlers;
    Handlers m_nextRun;
    int m_nCurIndex = -1;
    bool m_bCancel = false;
    bool m_inFlight = false;
    bool m_stopping = false;
    std::atomic<bool> m_shuttingDown{false};
};
