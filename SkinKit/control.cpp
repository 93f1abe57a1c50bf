#include "SkinKit/control.h"

#include "SkinKit/paintmanager.h"

CControlUI::~CControlUI() {
    if (m_manager)
        m_manager->Forget(this);
}

void* CControlUI::GetInterface(std::wstring_view aName) {
    return aName == L"Control" ? this : nullptr;
}

void CControlUI::SetAttribute(std::wstring_view aName, std::wstring_view aValue) {
    if (aName == L"name")
        SetName(std::wstring(aValue));
    else if (aName == L"text")
        SetText(std::wstring(aValue));
    else if (aName == L"textkey")
        SetText(CPaintManagerUI::Translate(aValue));
    else if (aName == L"visible")
        SetVisible(aValue == L"true");
    else if (aName == L"enabled")
        SetEnabled(aValue == L"true");
    else if (aName == L"width")
        m_width = ParseLength(aValue);
    else if (aName == L"height")
        m_height = ParseLength(aValue);
    else if (aName == L"maxheight")
        SetMaxHeight(ParseInt(aValue));
    else if (aName == L"bkcolor")
        SetBkColor(ParseColor(aValue));
    else if (aName == L"bkimage")
        m_background = ParsePicture(aValue);
    else if (aName == L"bordercolor")
        m_borderColor = ParseColor(aValue);
    NeedLayout();
}

void CControlUI::SetText(CSkinString aText) {
    m_text = std::move(aText);
    NeedLayout();
}

void CControlUI::SetVisible(bool aVisible) {
    m_visible = aVisible;
    NeedLayout();
}

void CControlUI::SetEnabled(bool aEnabled) {
    m_enabled = aEnabled;
    Invalidate();
}

void CControlUI::SetFixedWidth(int aWidth) {
    m_width = {aWidth};
    NeedLayout();
}

void CControlUI::SetFixedHeight(int aHeight) {
    m_height = {aHeight};
    NeedLayout();
}

void CControlUI::SetMaxHeight(int aHeight) {
    m_maxHeight = aHeight;
    NeedLayout();
}

void CControlUI::SetBkColor(SkinColor aColor) {
    m_backColor = aColor;
    Invalidate();
}

CControlUI* CControlUI::FindControl(FindControlProc aProc, void* aContext) {
    return aProc(this, aContext);
}

void CControlUI::Attach(CPaintManagerUI* aManager, CControlUI* aParent) {
    m_manager = aManager;
    m_parent = aParent;
}

std::optional<int> CControlUI::GetWantedLength(Axis aAxis) const {
    const Length& length = aAxis == Axis::Horizontal ? m_width : m_height;
    return length.automatic ? MeasureContent(aAxis) : length.fixed;
}

int CControlUI::FitLength(Axis aAxis, int aRoom) const {
    const int length = GetWantedLength(aAxis).value_or(aRoom);
    return aAxis == Axis::Vertical && m_maxHeight ? std::min(length, *m_maxHeight) : length;
}

void CControlUI::Paint(CCanvas& aCanvas) {
    if (!m_visible || !aCanvas.Touches(m_pos))
        return;
    aCanvas.Fill(m_pos, m_backColor);
    aCanvas.DrawPicture(m_pos, m_background);
    PaintContent(aCanvas);
    aCanvas.Frame(m_pos, m_borderColor);
}

void CControlUI::Invalidate() const {
    if (m_manager)
        m_manager->Invalidate(m_pos);
}

void CControlUI::NeedLayout() const {
    if (m_manager)
        m_manager->NeedLayout();
}

ButtonFace CControlUI::GetFace() const {
    if (!m_enabled)
        return FACE_DISABLED;
    if (!m_manager || m_manager->GetHotControl() != this)
        return FACE_NORMAL;
    return m_manager->GetPressedControl() == this ? FACE_PRESSED : FACE_HOT;
}
