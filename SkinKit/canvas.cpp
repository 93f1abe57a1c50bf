#include "SkinKit/canvas.h"

#include "SkinKit/geometry.h"
#include "SkinKit/paintmanager.h"

namespace {

// How far ascenders and descenders may reach beyond a label.
constexpr int kOverhang = 8;

COLORREF ToColorRef(SkinColor aColor) {
    return RGB(aColor >> 16 & 0xFF, aColor >> 8 & 0xFF, aColor & 0xFF);
}

// Null for a transparent colour.
CGdiObjectT<HBRUSH> MakeBrush(SkinColor aColor) {
    return CGdiObjectT<HBRUSH>(aColor >> 24 ? CreateSolidBrush(ToColorRef(aColor)) : nullptr);
}

} // namespace

bool CCanvas::Touches(const RECT& aPlace) const {
    RECT reach = aPlace;
    InflateRect(&reach, 0, kOverhang);
    return RectVisible(m_dc, &reach);
}

void CCanvas::Fill(const RECT& aArea, SkinColor aColor) {
    if (const auto brush = MakeBrush(aColor))
        FillRect(m_dc, &aArea, brush.Get());
}

void CCanvas::Frame(const RECT& aArea, SkinColor aColor) {
    if (const auto brush = MakeBrush(aColor))
        FrameRect(m_dc, &aArea, brush.Get());
}

void CCanvas::DrawPicture(const RECT& aArea, const SkinPicture& aPicture, int aCell, int aCellCount) {
    const CSkinBitmap* bitmap = m_manager.GetBitmap(aPicture.file);
    if (!bitmap)
        return;
    RECT source = aPicture.source;
    if (IsRectEmpty(&source))
        source = {0, 0, bitmap->GetSize().cx, bitmap->GetSize().cy};
    const int cellWidth = Width(source) / aCellCount;
    source.left += aCell * cellWidth;
    source.right = source.left + cellWidth;
    bitmap->Draw(m_dc, aArea, source, aPicture.corner);
}

void CCanvas::Write(const RECT& aArea, const CSkinString& aText, const TextStyle& aStyle) {
    if (aText.IsEmpty() || IsRectEmpty(&aArea))
        return;
    const SkinFont& font = m_manager.GetFont(aStyle.font);
    const HGDIOBJ previous = SelectObject(m_dc, font.handle.Get());
    TEXTMETRICW metrics = {};
    GetTextMetricsW(m_dc, &metrics);
    const int leading = metrics.tmHeight - font.size;

    UINT format = DT_NOPREFIX | DT_END_ELLIPSIS;
    if (aStyle.horizontal != Alignment::Start)
        format |= aStyle.horizontal == Alignment::Center ? DT_CENTER : DT_RIGHT;
    int lines = 1;
    const int roomForLines = (Height(aArea) + leading) / std::max<int>(metrics.tmHeight, 1);
    if (aStyle.multiline && roomForLines > 1) {
        format |= DT_WORDBREAK | DT_EDITCONTROL;
        RECT needed = aArea;
        DrawTextW(m_dc, aText, -1, &needed, (format & ~DT_END_ELLIPSIS) | DT_CALCRECT);
        lines = std::min<int>(Height(needed) / std::max<int>(metrics.tmHeight, 1), roomForLines);
    } else {
        format |= DT_SINGLELINE;
    }

    const int spare = Height(aArea) - (lines * metrics.tmHeight - leading);
    RECT box = aArea;
    box.top += AlignedOffset(aStyle.vertical, spare) - (leading + 1) / 2;
    box.bottom = box.top + lines * metrics.tmHeight;
    SetBkMode(m_dc, TRANSPARENT);
    SetTextColor(m_dc, ToColorRef(aStyle.color));
    DrawTextW(m_dc, aText, -1, &box, format);
    SelectObject(m_dc, previous);
}
