#include "SkinKit/label.h"

#include "SkinKit/paintmanager.h"

void* CLabelUI::GetInterface(std::wstring_view aName) {
    return aName == L"Label" ? this : CControlUI::GetInterface(aName);
}

void CLabelUI::SetAttribute(std::wstring_view aName, std::wstring_view aValue) {
    if (aName == L"font")
        SetFont(ParseInt(aValue));
    else if (aName == L"textcolor")
        SetTextColor(ParseColor(aValue));
    else if (aName == L"textpadding")
        m_padding = ParseRect(aValue);
    else if (aName == L"align")
        m_style.horizontal = ParseAlignment(aValue);
    else if (aName == L"valign")
        m_style.vertical = ParseAlignment(aValue);
    else if (aName == L"multiline")
        m_style.multiline = aValue == L"true";
    CControlUI::SetAttribute(aName, aValue);
}

void CLabelUI::SetTextColor(SkinColor aColor) {
    m_style.color = aColor;
    NeedLayout();
}

void CLabelUI::SetFont(int aId) {
    m_style.font = aId;
    NeedLayout();
}

int CLabelUI::GetTextWidth() const {
    const int width = GetManager() ? GetManager()->MeasureText(GetText(), m_style.font) : 0;
    return m_padding.left + width + m_padding.right;
}

void CLabelUI::PaintContent(CCanvas& aCanvas) {
    aCanvas.Write(Inset(GetPos(), m_padding), GetText(), m_style);
}

int CLabelUI::MeasureContent(Axis aAxis) const {
    if (aAxis == Axis::Horizontal)
        return GetTextWidth();
    return m_padding.top + (GetManager() ? GetManager()->GetFont(m_style.font).size : 0) + m_padding.bottom;
}

void CButtonUI::SetAttribute(std::wstring_view aName, std::wstring_view aValue) {
    if (aName == L"faces")
        m_faces = ParsePicture(aValue);
    CLabelUI::SetAttribute(aName, aValue);
}

CControlUI* CButtonUI::FindMouseTarget(POINT aPoint) {
    return IsVisible() && PtInRect(&GetPos(), aPoint) ? this : nullptr;
}

void CButtonUI::OnMouse(MouseAction aAction, POINT /*aPoint*/) {
    if (aAction == MouseAction::Release && GetFace() == FACE_HOT)
        GetManager()->SendNotify({kClickNotification, this});
}

void CButtonUI::PaintContent(CCanvas& aCanvas) {
    aCanvas.DrawPicture(GetPos(), m_faces, GetFace(), FACE_COUNT);
    CLabelUI::PaintContent(aCanvas);
}
