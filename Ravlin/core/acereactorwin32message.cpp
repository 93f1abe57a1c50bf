#include "Ravlin/core/acereactorwin32message.h"

#include "Ravlin/core/windowclass.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"

#include <utility>

namespace {

constexpr UINT_PTR kTickTimerId = 1;
constexpr UINT kTickIntervalMs = 30;

constexpr struct {
    long selectEvent;
    int mask;
} kSelectEvents[] = {
    {FD_ACCEPT, ACCEPT_MASK},
    {FD_CONNECT, CONNECT_MASK},
    {FD_READ, READ_MASK},
    {FD_WRITE, WRITE_MASK},
};

int ToMask(long aSelectEvent) {
    for (const auto& [selectEvent, mask] : kSelectEvents) {
        if (selectEvent == aSelectEvent)
            return mask;
    }
    return NULL_MASK;
}

long ToSelectEvents(int aMask) {
    long events = 0;
    for (const auto& [selectEvent, mask] : kSelectEvents) {
        if (aMask & mask)
            events |= selectEvent | FD_CLOSE;
    }
    return events;
}

u_long GetUnreadBytes(int aHandle) {
    u_long count = 0;
    return ioctlsocket(aHandle, FIONREAD, &count) == 0 ? count : 0;
}

// For a socket that does not block.
bool HasStreamEnded(int aHandle) {
    char byte;
    const int count = recv(aHandle, &byte, 1, MSG_PEEK);
    if (count > 0 || (count < 0 && WSAGetLastError() != WSAECONNRESET))
        return false;
    int type = 0;
    int size = sizeof(type);
    getsockopt(aHandle, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &size);
    return type == SOCK_STREAM;
}

} // namespace

CACEReactorWin32Message::~CACEReactorWin32Message() {
    Close();
}

int CACEReactorWin32Message::Open(CThreadWrapper* inBindThread) {
    LOG_ASSERT_RETURN(!m_hwndNotify, RV_ERROR_ALREADY_INITIALIZED);
    if (const int rv = CACEReactor::Open(inBindThread); RV_FAILED(rv)) {
        Close();
        return rv;
    }

    m_hwndNotify = CWindowClass::s_reactor.Create(Win32SocketWndProc, GetModuleHandleA(nullptr), this,
                                                  "CACEReactorWin32Message::Open");
    if (!m_hwndNotify)
        return RV_ERROR_FAILURE;

    if (!SetTimer(m_hwndNotify, kTickTimerId, kTickIntervalMs, nullptr)) {
        LOG_TRACE_THIS(LOG_ERROR, "CACEReactorWin32Message::Open, SetTimer() failed! err=" << GetLastError());
        Close();
        return RV_ERROR_FAILURE;
    }
    m_stopped = false;
    return RV_OK;
}

int CACEReactorWin32Message::NotifyHandler(IEventHandler* inEh, int inMask) {
    const int handle = inEh ? inEh->GetHandle() : OS_INVALID_HANDLE;

    // With a NULL window PostMessage would succeed, and post to the calling thread.
    const HWND window = m_hwndNotify;
    if (window && PostMessageA(window, kNotificationMessage, handle, inMask))
        return RV_OK;
    const DWORD error = window ? GetLastError() : ERROR_INVALID_WINDOW_HANDLE;
    if (!inEh)
        m_wakeUpLost = true;
    LOG_TRACE_THIS(LOG_ERROR, "CACEReactorWin32Message::NotifyHandler, PostMessage() failed! err=" << error);
    return RV_ERROR_UNEXPECTED;
}

int CACEReactorWin32Message::RunEventLoop() {
    MSG message;
    while (!m_stopped && GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return RV_OK;
}

int CACEReactorWin32Message::Close() {
    HWND window = m_hwndNotify.exchange(nullptr);
    CWindowClass::Destroy(window);
    m_queuedFences.clear();
    return CACEReactor::Close();
}

void CACEReactorWin32Message::OnHandleRemoved(int aHandle) {
    LOG_TRACE_THIS(LOG_ERROR,
                   "CACEReactorWin32Message::OnHandleRemoved, inFd=0x" << CLogWrapper::HEX << aHandle);
}

int CACEReactorWin32Message::OnHandleRegister(int aHandle, int aMask, IEventHandler* /*aHandler*/) {
    LOG_TRACE_THIS(LOG_ERROR, "CACEReactorWin32Message::OnHandleRegister, inFd=0x"
                                  << CLogWrapper::HEX << aHandle << " inMask=" << aMask);
    return RV_ERROR_UNEXPECTED;
}

void CACEReactorWin32Message::DiscardQueuedEvents(int aHandle) {
    const HWND window = m_hwndNotify;
    if (window && PostMessageA(window, kFenceMessage, aHandle, 0))
        ++m_queuedFences[aHandle];
}

void CACEReactorWin32Message::OnFence(int aHandle) {
    const auto found = m_queuedFences.find(aHandle);
    if (found != m_queuedFences.end() && --found->second == 0)
        m_queuedFences.erase(found);
}

LRESULT CALLBACK CACEReactorWin32Message::Win32SocketWndProc(HWND aWindow, UINT aMessage, WPARAM aWParam,
                                                             LPARAM aLParam) {
    auto* reactor = CWindowClass::GetOwner<CACEReactorWin32Message>(aWindow);
    if (!reactor)
        return DefWindowProcA(aWindow, aMessage, aWParam, aLParam);

    const int handle = static_cast<int>(aWParam);
    switch (aMessage) {
    case WM_DESTROY:
        // Only when somebody else destroys the window. Close detaches the reactor first, so that a failed
        // start-up does not end the application's loop.
        PostQuitMessage(0);
        return 0;
    case WM_TIMER:
        if (reactor->m_wakeUpLost.exchange(false))
            reactor->ProcessHandleEvent(OS_INVALID_HANDLE, EVENTQUEUE_MASK, RV_OK, true);
        reactor->ProcessTimerTick();
        break;
    case kFenceMessage:
        reactor->OnFence(handle);
        return 0;
    case kSocketEventMessage:
        if (!reactor->IsBeforeFence(handle))
            reactor->OnSocketEvent(handle, aLParam);
        reactor->ProcessTimerTick();
        return 0;
    case kNotificationMessage:
        if (!reactor->IsBeforeFence(handle))
            reactor->ProcessHandleEvent(handle, static_cast<int>(aLParam), RV_OK, true);
        reactor->ProcessTimerTick();
        return 0;
    }
    return DefWindowProcA(aWindow, aMessage, aWParam, aLParam);
}

void CACEReactorWin32Message::OnSocketEvent(int aHandle, LPARAM aLParam) {
    const long event = WSAGETSELECTEVENT(aLParam);
    const int error = WSAGETSELECTERROR(aLParam);
    int mask = ToMask(event);
    if (mask == NULL_MASK && event != FD_CLOSE) {
        LOG_TRACE(LOG_WARN, "CACEReactorWin32Message::Win32SocketWndProc, unknown select event wparam="
                                << aHandle << " lparam=" << aLParam);
        return;
    }

    int reason = RV_OK;
    if (event == FD_CLOSE || error) {
        reason = event == FD_CLOSE ? RV_ERROR_NETWORK_SOCKET_CLOSED : RV_ERROR_NETWORK_SOCKET_ERROR;
        if (!error)
            DeliverUnreadData(aHandle);
        // A read may have ended with another socket registered under this handle.
        if (IsBeforeFence(aHandle))
            return;
        LOG_TRACE(LOG_INFO, "CACEReactorWin32Message::Win32SocketWndProc, handle is closed. fd=0x"
                                << CLogWrapper::HEX << aHandle << " mask=" << mask << " errorCode=" << error
                                << " lparam=" << aLParam << " rvError=" << reason);
        mask |= CLOSE_MASK;
    }
    ProcessHandleEvent(aHandle, mask, reason, false);
}

void CACEReactorWin32Message::DeliverUnreadData(int aHandle) {
    u_long unread = GetUnreadBytes(aHandle);
    if (unread == 0)
        return;
    LOG_TRACE(LOG_WARN, "CACEReactorWin32Message::Win32SocketWndProc, data remained in the handle when "
                        "closing, recv it. remain="
                            << unread);

    while (RV_SUCCEEDED(ProcessHandleEvent(aHandle, READ_MASK, RV_OK, false)) && !IsBeforeFence(aHandle)) {
        const u_long before = std::exchange(unread, GetUnreadBytes(aHandle));
        if (unread == 0 || unread == before)
            break;
    }
}

void CWin32AsyncSelectReactor::OnHandleRemoved(int aHandle) {
    DoAsyncSelect_i(aHandle, NULL_MASK);
}

int CWin32AsyncSelectReactor::OnHandleRegister(int aHandle, int /*aMask*/, IEventHandler* /*aHandler*/) {
    // The fence may also catch early events of this very socket; selecting it reports those again.
    DiscardQueuedEvents(aHandle);
    const int rv = DoAsyncSelect_i(aHandle, ALL_EVENTS_MASK);

    // Except that Wine reports a reset only once, perhaps to the thread that the socket has just left.
    if (RV_SUCCEEDED(rv) && HasStreamEnded(aHandle))
        PostMessageA(m_hwndNotify, kSocketEventMessage, aHandle, WSAMAKESELECTREPLY(FD_CLOSE, 0));
    return rv;
}

int CWin32AsyncSelectReactor::DoAsyncSelect_i(int aHandle, int aMask) {
    if (WSAAsyncSelect(aHandle, m_hwndNotify, kSocketEventMessage, ToSelectEvents(aMask)) == 0)
        return RV_OK;
    const int error = WSAGetLastError();
    LOG_TRACE_THIS(LOG_ERROR, "CWin32AsyncSelectReactor::DoAsyncSelect_i, WSAAsyncSelect() failed! inFd=0x"
                                  << CLogWrapper::HEX << aHandle << " err=" << error);
    return RV_ERROR_UNEXPECTED;
}
