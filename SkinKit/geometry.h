#pragma once

#include "Tesmor/platform.h"

#include <algorithm>

inline int Width(const RECT& aRect) {
    return aRect.right - aRect.left;
}

inline int Height(const RECT& aRect) {
    return aRect.bottom - aRect.top;
}

// What is left of a rectangle within edges of the given widths, which may be nothing.
inline RECT Inset(const RECT& aRect, const RECT& aEdges) {
    const LONG left = aRect.left + aEdges.left;
    const LONG top = aRect.top + aEdges.top;
    return {left, top, std::max(left, aRect.right - aEdges.right),
            std::max(top, aRect.bottom - aEdges.bottom)};
}

enum class Alignment { Start, Center, End };

// Where something begins that is aSpare shorter than its room.
inline int AlignedOffset(Alignment aAlignment, int aSpare) {
    return aAlignment == Alignment::Start ? 0 : aAlignment == Alignment::Center ? aSpare / 2 : aSpare;
}
