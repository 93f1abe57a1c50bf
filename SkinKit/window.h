#pragma once

#include "Tesmor/platform.h"

#include <optional>

// A top-level window whose messages go to HandleMessage. The object can make a new window when the last one
// is gone, and should outlive each.
class CWindowWnd {
public:
    CWindowWnd() = default;
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;
    virtual ~CWindowWnd();

    virtual const wchar_t* GetWindowClassName() const = 0;

    // Returns after WM_CREATE has been handled. Null on failure; OnFinalMessage is then not called.
    HWND Create(HWND aOwner, const wchar_t* aTitle, DWORD aStyle, DWORD aExStyle, int aX = CW_USEDEFAULT,
                int aY = CW_USEDEFAULT, int aWidth = CW_USEDEFAULT, int aHeight = CW_USEDEFAULT);

    HWND GetHWND() const { return m_window; }

    // Centres the window on its owner, or else on its monitor, and keeps it within the work area.
    void CenterWindow();
    void SetIcon(UINT aResourceId);

    LRESULT SendMessageW(UINT aMessage, WPARAM aWParam = 0, LPARAM aLParam = 0);
    bool PostMessageW(UINT aMessage, WPARAM aWParam = 0, LPARAM aLParam = 0);

    // Shows the window with its owner disabled, and answers the wParam of the WM_CLOSE that ends it.
    // A quit message closes it with 0 and is left for the outer loop.
    UINT ShowModal();

protected:
    virtual LRESULT HandleMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam);

    // The window is gone and none of its messages is being handled any more: the object may delete itself.
    virtual void OnFinalMessage(HWND /*aWindow*/) {}

private:
    static LRESULT CALLBACK WindowProc(HWND aWindow, UINT aMessage, WPARAM aWParam, LPARAM aLParam);

    HWND m_window = nullptr;
    bool m_created = false;
    int m_messagesInProgress = 0;
    // Set while ShowModal runs, which waits for the result.
    std::optional<UINT>* m_modalResult = nullptr;
};

// The monitor that shows most of the window, or is nearest to it.
MONITORINFO GetMonitorOf(HWND aWindow);
