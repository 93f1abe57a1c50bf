#include "SkinKit/list.h"

#include "SkinKit/paintmanager.h"

namespace {

constexpr int kBarWidth = 14;
constexpr int kMinThumbHeight = 32;
constexpr int kPixelsPerNotch = 72;

} // namespace

void CListUI::SetAttribute(std::wstring_view aName, std::wstring_view aValue) {
    if (aName == L"thumb")
        m_thumb = ParsePicture(aValue);
    CVerticalLayoutUI::SetAttribute(aName, aValue);
}

void CListUI::RemoveAll() {
    CVerticalLayoutUI::RemoveAll();
    ScrollTo(0);
}

CControlUI* CListUI::FindMouseTarget(POINT aPoint) {
    const RECT bar = GetBar();
    return IsVisible() && PtInRect(&bar, aPoint) ? this : CVerticalLayoutUI::FindMouseTarget(aPoint);
}

CControlUI* CListUI::FindWheelTarget(POINT aPoint) {
    return IsVisible() && PtInRect(&GetPos(), aPoint) ? this : nullptr;
}

void CListUI::OnMouse(MouseAction aAction, POINT aPoint) {
    const RECT thumb = GetThumb();
    if (aAction == MouseAction::Press) {
        m_grip.reset();
        if (PtInRect(&thumb, aPoint))
            m_grip = aPoint.y - thumb.top;
        else
            ScrollTo(m_offset + (aPoint.y < thumb.top ? -1 : 1) * Height(GetPos()));
    } else if (m_grip && GetManager()->GetPressedControl() == this) {
        const int travel = std::max(Height(GetPos()) - Height(thumb), 1);
        ScrollTo(MulDiv(aPoint.y - *m_grip - GetPos().top, m_maxOffset, travel));
    }
}

void CListUI::OnWheel(int aDelta) {
    ScrollTo(m_offset - MulDiv(aDelta, kPixelsPerNotch, WHEEL_DELTA));
}

void CListUI::PaintContent(CCanvas& aCanvas) {
    aCanvas.Clip(GetPos(), [&] { CVerticalLayoutUI::PaintContent(aCanvas); });
    if (m_maxOffset > 0) {
        const bool dragged = GetManager()->GetPressedControl() == this;
        aCanvas.DrawPicture(GetThumb(), m_thumb, dragged ? FACE_PRESSED : GetFace(), FACE_COUNT);
    }
}

void CListUI::Arrange(const RECT& aArea) {
    m_maxOffset = std::max(MeasureItems(Axis::Vertical) - Height(aArea), 0);
    m_offset = std::min(m_offset, m_maxOffset);
    RECT scrolled = aArea;
    OffsetRect(&scrolled, 0, -m_offset);
    CVerticalLayoutUI::Arrange(scrolled);
}

void CListUI::ScrollTo(int aOffset) {
    m_offset = std::clamp(aOffset, 0, m_maxOffset);
    NeedLayout();
}

RECT CListUI::GetBar() const {
    RECT bar = GetPos();
    bar.left = m_maxOffset > 0 ? bar.right - kBarWidth : bar.right;
    return bar;
}

RECT CListUI::GetThumb() const {
    RECT thumb = GetBar();
    const int room = Height(thumb);
    const int height = std::min(std::max(MulDiv(room, room, room + m_maxOffset), kMinThumbHeight), room);
    thumb.top += MulDiv(m_offset, room - height, std::max(m_maxOffset, 1));
    thumb.bottom = thumb.top + height;
    return thumb;
}
