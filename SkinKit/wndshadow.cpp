#include "SkinKit/wndshadow.h"

#include "SkinKit/geometry.h"
#include "SkinKit/paintmanager.h"

namespace {

// Names the shadow's window class, and the property by which a window knows its shadow.
constexpr wchar_t kShadowName[] = L"SkinKit.Shadow";

} // namespace

bool CWndShadow::Initialize(HINSTANCE aInstance) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = aInstance;
    windowClass.lpszClassName = kShadowName;
    return RegisterClassW(&windowClass) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

void CWndShadow::Create(HWND aWindow) {
    Release();
    constexpr DWORD kExStyle = WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;
    m_shadow = CreateWindowExW(kExStyle, kShadowName, nullptr, WS_POPUP | WS_DISABLED, 0, 0, 0, 0, aWindow,
                               nullptr, CPaintManagerUI::GetInstance(), nullptr);
    if (!m_shadow || !SetPropW(aWindow, kShadowName, this))
        return;
    m_followed = aWindow;
    m_followedProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(aWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(FollowedWindowProc)));
    Follow();
}

bool CWndShadow::SetImage(const std::wstring& aFile, const RECT& aCorner, const RECT& aHoleOffset) {
    m_image = CSkinBitmap::DecodePng(CPaintManagerUI::ReadResource(aFile).value_or(""));
    m_corner = aCorner;
    m_margins = {aCorner.left - aHoleOffset.left, aCorner.top - aHoleOffset.top,
                 aCorner.right - aHoleOffset.right, aCorner.bottom - aHoleOffset.bottom};
    m_renderedSize = {};
    Follow();
    return m_image != nullptr;
}

LRESULT CALLBACK CWndShadow::FollowedWindowProc(HWND aWindow, UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
    auto* self = static_cast<CWndShadow*>(GetPropW(aWindow, kShadowName));
    const WNDPROC next = self->m_followedProc;
    if (aMessage == WM_WINDOWPOSCHANGED)
        self->Follow();
    else if (aMessage == WM_DESTROY || aMessage == WM_NCDESTROY)
        self->Release();
    return CallWindowProcW(next, aWindow, aMessage, aWParam, aLParam);
}

void CWndShadow::Release() {
    if (const HWND followed = std::exchange(m_followed, nullptr)) {
        SetWindowLongPtrW(followed, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_followedProc));
        RemovePropW(followed, kShadowName);
    }
    if (const HWND shadow = std::exchange(m_shadow, nullptr); IsWindow(shadow))
        DestroyWindow(shadow);
    m_renderedSize = {};
}

void CWndShadow::Follow() {
    if (!m_followed)
        return;
    if (!m_image || !IsWindowVisible(m_followed) || IsIconic(m_followed) || IsZoomed(m_followed)) {
        ShowWindow(m_shadow, SW_HIDE);
        return;
    }
    RECT window = {};
    GetWindowRect(m_followed, &window);
    const RECT place = Inset(window, {-m_margins.left, -m_margins.top, -m_margins.right, -m_margins.bottom});
    if (Width(place) != m_renderedSize.cx || Height(place) != m_renderedSize.cy)
        Render(place);
    SetWindowPos(m_shadow, nullptr, place.left, place.top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

void CWndShadow::Render(const RECT& aPlace) {
    m_renderedSize = {Width(aPlace), Height(aPlace)};
    const auto pixels = CSkinBitmap::Create(m_renderedSize);
    if (!pixels)
        return;
    const RECT all = {0, 0, m_renderedSize.cx, m_renderedSize.cy};
    m_image->Draw(pixels->GetDc(), all, {0, 0, m_image->GetSize().cx, m_image->GetSize().cy}, m_corner);
    pixels->Erase(Inset(all, m_margins));

    POINT position = {aPlace.left, aPlace.top};
    POINT origin = {};
    BLENDFUNCTION blend = {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    UpdateLayeredWindow(m_shadow, nullptr, &position, &m_renderedSize, pixels->GetDc(), &origin, 0, &blend,
                        ULW_ALPHA);
}
