#include "SkinKit/window.h"

#include "SkinKit/paintmanager.h"

CWindowWnd::~CWindowWnd() {
    if (!m_window)
        return;
    SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    DestroyWindow(m_window);
}

HWND CWindowWnd::Create(HWND aOwner, const wchar_t* aTitle, DWORD aStyle, DWORD aExStyle, int aX, int aY,
                        int aWidth, int aHeight) {
    if (m_window)
        return nullptr;
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = CPaintManagerUI::GetInstance();
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = GetWindowClassName();
    if (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;

    m_created = false;
    m_created = CreateWindowExW(aExStyle, GetWindowClassName(), aTitle, aStyle, aX, aY, aWidth, aHeight,
                                aOwner, nullptr, windowClass.hInstance, this) != nullptr;
    return m_window;
}

void CWindowWnd::CenterWindow() {
    const HWND owner = GetWindow(m_window, GW_OWNER);
    const RECT work = GetMonitorOf(owner ? owner : m_window).rcWork;
    RECT around = work;
    if (owner && !IsIconic(owner))
        GetWindowRect(owner, &around);
    RECT own = {};
    GetWindowRect(m_window, &own);

    const LONG x = std::min(around.left + (Width(around) - Width(own)) / 2, work.right - Width(own));
    const LONG y = std::min(around.top + (Height(around) - Height(own)) / 2, work.bottom - Height(own));
    SetWindowPos(m_window, nullptr, std::max(x, work.left), std::max(y, work.top), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWindowWnd::SetIcon(UINT aResourceId) {
    for (const WPARAM kind : {ICON_BIG, ICON_SMALL}) {
        const int size = GetSystemMetrics(kind == ICON_BIG ? SM_CXICON : SM_CXSMICON);
        // Not shared, as a shared icon is loaded in one size only. It lasts as long as the process.
        const HANDLE icon = LoadImageW(CPaintManagerUI::GetInstance(), MAKEINTRESOURCEW(aResourceId),
                                       IMAGE_ICON, size, size, 0);
        SendMessageW(WM_SETICON, kind, reinterpret_cast<LPARAM>(icon));
    }
}

LRESULT CWindowWnd::SendMessageW(UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
    return ::SendMessageW(m_window, aMessage, aWParam, aLParam);
}

bool CWindowWnd::PostMessageW(UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
    return m_window && ::PostMessageW(m_window, aMessage, aWParam, aLParam);
}

UINT CWindowWnd::ShowModal() {
    const HWND owner = GetWindow(m_window, GW_OWNER);
    std::optional<UINT> result;
    m_modalResult = &result;
    ShowWindow(m_window, SW_SHOWNORMAL);
    EnableWindow(owner, FALSE);

    while (m_window && !result) {
        MSG message = {};
        if (GetMessageW(&message, nullptr, 0, 0) <= 0) {
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    // The owner is enabled first, or the activation would pass to some other program.
    m_modalResult = nullptr;
    EnableWindow(owner, TRUE);
    if (m_window)
        DestroyWindow(m_window);
    return result.value_or(0);
}

LRESULT CWindowWnd::HandleMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
    if (aMessage != WM_CLOSE || !m_modalResult)
        return DefWindowProcW(m_window, aMessage, aWParam, aLParam);
    if (!*m_modalResult)
        *m_modalResult = static_cast<UINT>(aWParam);
    // Wakes the modal loop, which does not return for a message that was sent.
    PostMessageW(WM_NULL);
    return 0;
}

LRESULT CALLBACK CWindowWnd::WindowProc(HWND aWindow, UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
    auto* self = reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(aWindow, GWLP_USERDATA));
    if (aMessage == WM_NCCREATE) {
        self = static_cast<CWindowWnd*>(reinterpret_cast<CREATESTRUCTW*>(aLParam)->lpCreateParams);
        self->m_window = aWindow;
        SetWindowLongPtrW(aWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (!self)
        return DefWindowProcW(aWindow, aMessage, aWParam, aLParam);

    ++self->m_messagesInProgress;
    const LRESULT result = self->HandleMessage(aMessage, aWParam, aLParam);
    if (aMessage == WM_NCDESTROY) {
        SetWindowLongPtrW(aWindow, GWLP_USERDATA, 0);
        self->m_window = nullptr;
    }
    if (--self->m_messagesInProgress == 0 && !self->m_window && self->m_created)
        self->OnFinalMessage(aWindow);
    return result;
}

MONITORINFO GetMonitorOf(HWND aWindow) {
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(aWindow, MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor;
}
