#pragma once

#include "SkinKit/geometry.h"

namespace test {

inline POINT CenterOf(const RECT& aPlace) {
    return {aPlace.left + Width(aPlace) / 2, aPlace.top + Height(aPlace) / 2};
}

// Each takes a point of the client area, and returns when the window has handled the message.

inline void SendMouse(HWND aWindow, UINT aMessage, POINT aPoint) {
    SendMessageW(aWindow, aMessage, aMessage == WM_LBUTTONDOWN ? MK_LBUTTON : 0,
                 MAKELPARAM(aPoint.x, aPoint.y));
}

inline void ClickAt(HWND aWindow, POINT aPoint) {
    for (const UINT message : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP})
        SendMouse(aWindow, message, aPoint);
}

// Negative notches scroll towards the end.
inline void TurnWheel(HWND aWindow, POINT aPoint, int aNotches) {
    ClientToScreen(aWindow, &aPoint);
    SendMessageW(aWindow, WM_MOUSEWHEEL, MAKEWPARAM(0, aNotches * WHEEL_DELTA),
                 MAKELPARAM(aPoint.x, aPoint.y));
}

inline LRESULT HitTest(HWND aWindow, POINT aPoint) {
    ClientToScreen(aWindow, &aPoint);
    return SendMessageW(aWindow, WM_NCHITTEST, 0, MAKELPARAM(aPoint.x, aPoint.y));
}

} // namespace test
