#pragma once

#include "Tesmor/platform.h"
#include "app/detect/detecthandler.h"

#include <string>
#include <vector>

// Sent, never posted, by the detection thread to the view's window; wParam is a DetectState.
// The window passes it on to DelegateDetect::OnDetectRoutine.
constexpr UINT WM_DETECT_ROUTINE = WM_USER + 101;

enum DetectState {
    DETECT_STATE_BEGIN = 0,
    DETECT_STATE_FINISH = 2,
};

// A server whose echo delay and loss are measured.
struct ServerEntry {
    std::wstring name;
    std::string host;
};

// What a detection run needs of the window that shows it. Called on the user-interface thread only.
class IDetectView {
public:
    // The window that receives WM_DETECT_ROUTINE.
    virtual HWND GetDetectWindow() const = 0;

    // The measurement servers in the order CTC1, CNC1, CMC1, CTC2, CNC2, CMC2. Asked at the start of each
    // run.
    virtual std::vector<ServerEntry> GetServerEntries() const = 0;

    // A check has begun. Only its type may be read until it has finished.
    virtual void AddDetectItem(IDetectHandler* aHandler) = 0;

    // A check has finished; none follows when the run was cancelled. It stays readable until the next run.
    virtual void FinishDetectItem(IDetectHandler* aHandler, bool aCancelled) = 0;

protected:
    ~IDetectView() = default;
};
