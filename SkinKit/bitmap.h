#pragma once

#include "Tesmor/handle.h"

#include <memory>
#include <string_view>

// Pixels with premultiplied alpha, and a device context that draws on them. They start transparent.
class CSkinBitmap {
public:
    // Both give null on failure.
    static std::unique_ptr<CSkinBitmap> Create(SIZE aSize);
    static std::unique_ptr<CSkinBitmap> DecodePng(std::string_view aFile);

    HDC GetDc() const { return m_dc.Get(); }
    SIZE GetSize() const { return m_size; }

    // Blends the part aSource over aTarget, stretching all but the edges whose widths aCorner gives.
    void Draw(HDC aDc, const RECT& aTarget, const RECT& aSource, const RECT& aCorner) const;

    // Makes a part transparent.
    void Erase(const RECT& aPart);

private:
    CSkinBitmap() = default;

    // The context goes first, as a bitmap cannot be deleted while it is selected.
    CGdiObjectT<HBITMAP> m_bitmap;
    CMemoryDc m_dc;
    DWORD* m_pixels = nullptr;
    SIZE m_size = {};
};
