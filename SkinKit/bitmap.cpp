#include "SkinKit/bitmap.h"

#include "SkinKit/geometry.h"

#include <objbase.h>

#include <gdiplus.h>

namespace {

// GDI+ stays up until the process ends: shutting it down from a static destructor can hang.
bool StartGdiplus() {
    static const bool s_started = [] {
        const Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    }();
    return s_started;
}

} // namespace

std::unique_ptr<CSkinBitmap> CSkinBitmap::Create(SIZE aSize) {
    if (aSize.cx <= 0 || aSize.cy <= 0)
        return nullptr;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = aSize.cx;
    info.bmiHeader.biHeight = -aSize.cy;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;

    std::unique_ptr<CSkinBitmap> bitmap(new CSkinBitmap);
    void* pixels = nullptr;
    bitmap->m_bitmap.Reset(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
    bitmap->m_dc.Reset(CreateCompatibleDC(nullptr));
    if (!bitmap->m_bitmap || !bitmap->m_dc)
        return nullptr;
    SelectObject(bitmap->m_dc.Get(), bitmap->m_bitmap.Get());
    bitmap->m_pixels = static_cast<DWORD*>(pixels);
    bitmap->m_size = aSize;
    return bitmap;
}

std::unique_ptr<CSkinBitmap> CSkinBitmap::DecodePng(std::string_view aFile) {
    CComPtrT<IStream> stream;
    if (!StartGdiplus() || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put())) ||
        FAILED(stream->Write(aFile.data(), static_cast<ULONG>(aFile.size()), nullptr)) ||
        FAILED(stream->Seek({}, STREAM_SEEK_SET, nullptr)))
        return nullptr;

    Gdiplus::Bitmap decoded(stream.Get());
    if (decoded.GetLastStatus() != Gdiplus::Ok)
        return nullptr;
    const Gdiplus::Rect all(0, 0, decoded.GetWidth(), decoded.GetHeight());
    auto bitmap = Create({all.Width, all.Height});
    if (!bitmap)
        return nullptr;

    Gdiplus::BitmapData data = {};
    data.Width = all.Width;
    data.Height = all.Height;
    data.Stride = all.Width * sizeof(DWORD);
    data.PixelFormat = PixelFormat32bppPARGB;
    data.Scan0 = bitmap->m_pixels;
    constexpr UINT kMode = Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf;
    if (decoded.LockBits(&all, kMode, PixelFormat32bppPARGB, &data) != Gdiplus::Ok)
        return nullptr;
    decoded.UnlockBits(&data);
    return bitmap;
}

void CSkinBitmap::Draw(HDC aDc, const RECT& aTarget, const RECT& aSource, const RECT& aCorner) const {
    const RECT toMiddle = Inset(aTarget, aCorner);
    const RECT fromMiddle = Inset(aSource, aCorner);
    const LONG toX[] = {aTarget.left, toMiddle.left, toMiddle.right, aTarget.right};
    const LONG toY[] = {aTarget.top, toMiddle.top, toMiddle.bottom, aTarget.bottom};
    const LONG fromX[] = {aSource.left, fromMiddle.left, fromMiddle.right, aSource.right};
    const LONG fromY[] = {aSource.top, fromMiddle.top, fromMiddle.bottom, aSource.bottom};

    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            const RECT to = {toX[x], toY[y], toX[x + 1], toY[y + 1]};
            const RECT from = {fromX[x], fromY[y], fromX[x + 1], fromY[y + 1]};
            if (IsRectEmpty(&to) || IsRectEmpty(&from))
                continue;
            AlphaBlend(aDc, to.left, to.top, Width(to), Height(to), GetDc(), from.left, from.top, Width(from),
                       Height(from), {AC_SRC_OVER, 0, 255, AC_SRC_ALPHA});
        }
    }
}

void CSkinBitmap::Erase(const RECT& aPart) {
    const RECT all = {0, 0, m_size.cx, m_size.cy};
    RECT part;
    IntersectRect(&part, &aPart, &all);
    GdiFlush();
    for (LONG y = part.top; y < part.bottom; ++y)
        std::fill_n(m_pixels + y * m_size.cx + part.left, Width(part), 0);
}
