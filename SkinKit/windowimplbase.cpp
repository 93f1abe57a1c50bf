#include "SkinKit/windowimplbase.h"

#include <windowsx.h>

namespace {

// The width of the edge by which a window with a sizing frame is sized.
constexpr int kSizingEdge = 4;

LRESULT PassOn(bool& aHandled) {
    aHandled = false;
    return 0;
}

} // namespace

WindowImplBase::WindowImplBase() {
    MapNotification(kClickNotification, [this](const Notification& aClick) { OnClick(aClick); });
}

LRESULT WindowImplBase::MessageHandler(UINT aMessage, WPARAM aWParam, LPARAM aLParam, bool& aHandled) {
    aHandled = true;
    switch (aMessage) {
    case WM_CREATE:
        return OnCreate() ? 0 : -1;
    case WM_NCCALCSIZE:
        // All of the window is client area, except where a maximised one reaches beyond the work area.
        if (IsZoomed(GetHWND())) {
            const RECT work = GetMonitorOf(GetHWND()).rcWork;
            auto* client = reinterpret_cast<RECT*>(aLParam);
            if (RECT visible; IntersectRect(&visible, client, &work))
                *client = visible;
        }
        return 0;
    case WM_NCACTIVATE:
        // The default handling would draw the frame over the controls.
        return IsIconic(GetHWND()) ? PassOn(aHandled) : TRUE;
    case WM_NCPAINT:
        return 0;
    case WM_ERASEBKGND:
        return TRUE;
    case WM_NCHITTEST:
        return HitTest({GET_X_LPARAM(aLParam), GET_Y_LPARAM(aLParam)});
    case WM_GETMINMAXINFO:
        LimitSize(*reinterpret_cast<MINMAXINFO*>(aLParam));
        return 0;
    case WM_MOUSEHOVER:
        return OnMouseHover(aMessage, aWParam, aLParam, aHandled);
    case WM_CHAR:
        return OnChar(aMessage, aWParam, aLParam, aHandled);
    case WM_SYSCOMMAND:
        return OnSysCommand(aMessage, aWParam, aLParam, aHandled);
    default:
        return PassOn(aHandled);
    }
}

LRESULT WindowImplBase::HandleMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
    bool handled = false;
    const LRESULT result = MessageHandler(aMessage, aWParam, aLParam, handled);
    if (handled)
        return result;
    if (m_paintManager.HandleMessage(aMessage, aWParam, aLParam))
        return 0;
    return CWindowWnd::HandleMessage(aMessage, aWParam, aLParam);
}

void WindowImplBase::OnFinalMessage(HWND /*aWindow*/) {
    m_paintManager.Detach();
}

LRESULT WindowImplBase::OnMouseHover(UINT, WPARAM, LPARAM, bool& aHandled) {
    return PassOn(aHandled);
}

LRESULT WindowImplBase::OnChar(UINT, WPARAM, LPARAM, bool& aHandled) {
    return PassOn(aHandled);
}

LRESULT WindowImplBase::OnSysCommand(UINT, WPARAM, LPARAM, bool& aHandled) {
    return PassOn(aHandled);
}

bool WindowImplBase::OnCreate() {
    const HWND window = GetHWND();
    CPaintManagerUI::SetResourceZip(GetResourceType() == SKIN_RESOURCE_ZIP ? GetZipFileName() : L"");
    CPaintManagerUI::SetSkinFolder(GetSkinFolder());
    CContainerUI* root = CDialogBuilder().Create(GetSkinFile(), this, &m_paintManager);
    if (!root)
        return false;
    m_paintManager.Attach(window, root, this);

    SetWindowLongW(window, GWL_STYLE, GetWindowLongW(window, GWL_STYLE) & ~WS_CAPTION);
    const SIZE size = m_paintManager.GetInitSize();
    const RECT work = GetMonitorOf(window).rcWork;
    SetWindowPos(
        window, nullptr, 0, 0, std::min<int>(size.cx, Width(work)), std::min<int>(size.cy, Height(work)),
        SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | (size.cx > 0 ? 0 : SWP_NOSIZE));
    // A window that is created visible must not show anywhere else first.
    CenterWindow();

    if (InitWindow())
        return true;
    m_paintManager.Detach();
    return false;
}

LRESULT WindowImplBase::HitTest(POINT aScreenPoint) {
    const HWND window = GetHWND();
    POINT point = aScreenPoint;
    ScreenToClient(window, &point);

    if (GetWindowLongW(window, GWL_STYLE) & WS_THICKFRAME && !IsZoomed(window)) {
        constexpr LRESULT kZones[3][3] = {{HTTOPLEFT, HTTOP, HTTOPRIGHT},
                                          {HTLEFT, HTCLIENT, HTRIGHT},
                                          {HTBOTTOMLEFT, HTBOTTOM, HTBOTTOMRIGHT}};
        RECT client = {};
        GetClientRect(window, &client);
        const int row = (point.y >= kSizingEdge) + (point.y >= client.bottom - kSizingEdge);
        const int column = (point.x >= kSizingEdge) + (point.x >= client.right - kSizingEdge);
        if (kZones[row][column] != HTCLIENT)
            return kZones[row][column];
    }
    return m_paintManager.IsCaption(point) ? HTCAPTION : HTCLIENT;
}

// Without a caption, a maximised window would cover the task bar.
void WindowImplBase::LimitSize(MINMAXINFO& aLimits) const {
    const MONITORINFO monitor = GetMonitorOf(GetHWND());
    const RECT& work = monitor.rcWork;
    aLimits.ptMaxPosition = {work.left - monitor.rcMonitor.left, work.top - monitor.rcMonitor.top};
    aLimits.ptMaxSize = {Width(work), Height(work)};
    const SIZE least = m_paintManager.GetMinSize();
    aLimits.ptMinTrackSize = {std::min<int>(least.cx, Width(work)), std::min<int>(least.cy, Height(work))};
}
