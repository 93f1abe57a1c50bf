/*
 * Waits until a window has no area left to paint, copies its rectangle from the screen into a
 * bitmap, and encodes that with GDI+. Whatever covers the window is therefore captured too.
 */
#include "tests/support/screenshot.h"

#include "SkinKit/geometry.h"
#include "Tesmor/handle.h"
#include "Tesmor/text.h"
#include "tests/support/testing.h"

#include <objbase.h>

#include <gdiplus.h>

namespace test {

void SaveScreenshot(HWND aWindow, const std::string& aPath) {
    REQUIRE(PumpUntil([&] { return !GetUpdateRect(aWindow, nullptr, FALSE); }));
    // Nothing tells when the painted pixels have reached the display.
    PumpFor(500ms);

    RECT place = {};
    REQUIRE(GetWindowRect(aWindow, &place));
    const HDC screen = GetDC(nullptr);
    const CGdiObjectT<HBITMAP> pixels(CreateCompatibleBitmap(screen, Width(place), Height(place)));
    {
        // The inner block ends the memory DC before GDI+ reads the bitmap, which must not be
        // selected into a DC by then.
        const CMemoryDc copy(CreateCompatibleDC(screen));
        SelectObject(copy.Get(), pixels.Get());
        CHECK(BitBlt(copy.Get(), 0, 0, Width(place), Height(place), screen, place.left, place.top, SRCCOPY));
    }
    ReleaseDC(nullptr, screen);

    constexpr CLSID kPngEncoder = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0, 0, 0xF8, 0x1E, 0xF3, 0x2E}};
    const Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    REQUIRE(Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok);
    // The temporary Bitmap is gone before GdiplusShutdown, as GDI+ requires. CHECK, unlike
    // REQUIRE, lets the shutdown run after a failed save.
    CHECK(Gdiplus::Bitmap(pixels.Get(), nullptr).Save(AnsiToWide(aPath).c_str(), &kPngEncoder, nullptr) ==
          Gdiplus::Ok);
    Gdiplus::GdiplusShutdown(token);
}

} // namespace test
