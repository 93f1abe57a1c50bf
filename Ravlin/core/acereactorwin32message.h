#pragma once

#include "Ravlin/core/acereactor.h"
#include "Tesmor/platform.h"

#include <atomic>
#include <map>

// A reactor that is a hidden window, served by whatever message loop its thread runs. It takes no sockets:
// this is the reactor of the main thread.
class CACEReactorWin32Message : public CACEReactor {
public:
    // wParam is the handle. lParam is the event and error of WSAAsyncSelect, or the mask of a notification.
    static constexpr UINT kSocketEventMessage = WM_USER + 31;
    static constexpr UINT kNotificationMessage = WM_USER + 42;

    ~CACEReactorWin32Message() override;

    int Open(CThreadWrapper* inBindThread) override;
    int NotifyHandler(IEventHandler* inEh, int inMask) override;
    int RunEventLoop() override;
    int Close() override;

protected:
    void OnHandleRemoved(int aHandle) override;
    int OnHandleRegister(int aHandle, int aMask, IEventHandler* aHandler) override;

    // Windows reuses a closed socket's handle at once, and leaves that socket's events in the window's queue.
    // This puts a fence into the queue, up to which the handle's events are discarded.
    void DiscardQueuedEvents(int aHandle);

    // Read by every thread that posts a message.
    std::atomic<HWND> m_hwndNotify{nullptr};

private:
    static constexpr UINT kFenceMessage = WM_USER + 32;

    static LRESULT CALLBACK Win32SocketWndProc(HWND aWindow, UINT aMessage, WPARAM aWParam, LPARAM aLParam);

    void OnSocketEvent(int aHandle, LPARAM aLParam);
    void DeliverUnreadData(int aHandle);
    void OnFence(int aHandle);
    bool IsBeforeFence(int aHandle) const { return m_queuedFences.count(aHandle) != 0; }

    // How many fences each handle has in the window's queue.
    std::map<int, int> m_queuedFences;
    // Windows refuses posts to a thread with too many messages waiting. A message queue that is not empty
    // asks for no second wake-up, so the next tick makes up for a refused one.
    std::atomic<bool> m_wakeUpLost{false};
};

// The reactor of a network thread. Each socket reports all its events to the window, so a change of its mask
// costs no system call.
class CWin32AsyncSelectReactor final : public CACEReactorWin32Message {
protected:
    void OnHandleRemoved(int aHandle) override;
    int OnHandleRegister(int aHandle, int aMask, IEventHandler* aHandler) override;

private:
    int DoAsyncSelect_i(int aHandle, int aMask);
};
