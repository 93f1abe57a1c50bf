#pragma once

#include "SkinKit/geometry.h"

#include <string>
#include <string_view>

// The notations of attribute values in a layout. What cannot be read counts as 0.

// Alpha, red, green and blue. The kit paints any alpha but 0 as opaque.
using SkinColor = DWORD;

// A file of the skin, or a part of it.
struct SkinPicture {
    std::wstring file;
    // The part to show; empty for all of it.
    RECT source = {};
    // The widths of the edges that keep their size when the picture is stretched.
    RECT corner = {};
};

int ParseInt(std::wstring_view aValue);

// "width,height"
SIZE ParseSize(std::wstring_view aValue);

// "left,top,right,bottom"
RECT ParseRect(std::wstring_view aValue);

// "#AARRGGBB"
SkinColor ParseColor(std::wstring_view aValue);

// "name.png", or "file='name.png'" with "source='left,top,right,bottom'" and "corner='...'" as needed.
SkinPicture ParsePicture(std::wstring_view aValue);

// "left" or "top", "center", "right" or "bottom"
Alignment ParseAlignment(std::wstring_view aValue);
