#pragma once

#include "SkinKit/bitmap.h"

#include <string>

// A drop shadow that follows a window. It is a window of its own, with a hole in the middle and transparent
// to the mouse, and shows while the window is visible and neither minimised nor maximised. The object and its
// window may go in either order.
class CWndShadow {
public:
    // Comes before the first shadow.
    static bool Initialize(HINSTANCE aInstance);

    CWndShadow() = default;
    CWndShadow(const CWndShadow&) = delete;
    CWndShadow& operator=(const CWndShadow&) = delete;
    ~CWndShadow() { Release(); }

    void Create(HWND aWindow);

    // Takes a picture of the skin. aCorner gives the widths of its edges, which lie around the window and are
    // not stretched; aHoleOffset moves each of them that far under the window.
    bool SetImage(const std::wstring& aFile, const RECT& aCorner, const RECT& aHoleOffset);

private:
    static LRESULT CALLBACK FollowedWindowProc(HWND aWindow, UINT aMessage, WPARAM aWParam, LPARAM aLParam);

    void Release();
    void Follow();
    void Render(const RECT& aPlace);

    HWND m_followed = nullptr;
    WNDPROC m_followedProc = nullptr;
    // Owned by the followed window, which destroys it before itself.
    HWND m_shadow = nullptr;
    std::unique_ptr<CSkinBitmap> m_image;
    RECT m_corner = {};
    RECT m_margins = {};
    SIZE m_renderedSize = {};
};
