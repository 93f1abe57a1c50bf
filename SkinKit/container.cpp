#include "SkinKit/container.h"

void* CContainerUI::GetInterface(std::wstring_view aName) {
    return aName == L"Container" ? this : CControlUI::GetInterface(aName);
}

void CContainerUI::SetAttribute(std::wstring_view aName, std::wstring_view aValue) {
    if (aName == L"inset")
        m_inset = ParseRect(aValue);
    CControlUI::SetAttribute(aName, aValue);
}

CControlUI* CContainerUI::FindControl(FindControlProc aProc, void* aContext) {
    CControlUI* found = CControlUI::FindControl(aProc, aContext);
    for (auto item = m_items.begin(); !found && item != m_items.end(); ++item)
        found = (*item)->FindControl(aProc, aContext);
    return found;
}

CControlUI* CContainerUI::FindSubControl(std::wstring_view aName) {
    const auto hasName = [](CControlUI* aControl, void* aWanted) {
        return aControl->GetName().Get() == *static_cast<std::wstring_view*>(aWanted) ? aControl : nullptr;
    };
    return FindControl(hasName, &aName);
}

CControlUI* CContainerUI::GetItemAt(int aIndex) const {
    return aIndex >= 0 && aIndex < GetCount() ? m_items[aIndex].get() : nullptr;
}

int CContainerUI::GetItemIndex(const CControlUI* aControl) const {
    for (int index = 0; index < GetCount(); ++index) {
        if (m_items[index].get() == aControl)
            return index;
    }
    return -1;
}

void CContainerUI::SetItemIndex(CControlUI* aControl, int aIndex) {
    const int from = GetItemIndex(aControl);
    if (from < 0)
        return;
    CControlUI* item = m_items[from].release();
    m_items.erase(m_items.begin() + from);
    AddAt(item, aIndex);
}

void CContainerUI::AddAt(CControlUI* aControl, int aIndex) {
    if (!aControl)
        return;
    m_items.emplace(m_items.begin() + std::clamp(aIndex, 0, GetCount()), aControl);
    aControl->Attach(GetManager(), this);
    NeedLayout();
}

void CContainerUI::RemoveAll() {
    m_items.clear();
    NeedLayout();
}

void CContainerUI::Attach(CPaintManagerUI* aManager, CControlUI* aParent) {
    CControlUI::Attach(aManager, aParent);
    for (const auto& item : m_items)
        item->Attach(aManager, this);
}

void CContainerUI::SetPos(const RECT& aPos) {
    CControlUI::SetPos(aPos);
    Arrange(Inset(aPos, m_inset));
}

CControlUI* CContainerUI::FindMouseTarget(POINT aPoint) {
    return FindTarget(&CControlUI::FindMouseTarget, aPoint);
}

CControlUI* CContainerUI::FindWheelTarget(POINT aPoint) {
    return FindTarget(&CControlUI::FindWheelTarget, aPoint);
}

void CContainerUI::PaintContent(CCanvas& aCanvas) {
    for (const auto& item : m_items)
        item->Paint(aCanvas);
}

int CContainerUI::MeasureContent(Axis aAxis) const {
    const int edges = aAxis == Axis::Horizontal ? m_inset.left + m_inset.right : m_inset.top + m_inset.bottom;
    return MeasureItems(aAxis) + edges;
}

void CContainerUI::Arrange(const RECT& aArea) {
    for (CControlUI* item : GetVisibleItems()) {
        item->SetPos({aArea.left, aArea.top, aArea.left + item->FitLength(Axis::Horizontal, Width(aArea)),
                      aArea.top + item->FitLength(Axis::Vertical, Height(aArea))});
    }
}

int CContainerUI::MeasureItems(Axis aAxis) const {
    int longest = 0;
    for (const CControlUI* item : GetVisibleItems())
        longest = std::max(longest, item->FitLength(aAxis, 0));
    return longest;
}

std::vector<CControlUI*> CContainerUI::GetVisibleItems() const {
    std::vector<CControlUI*> visible;
    for (const auto& item : m_items) {
        if (item->IsVisible())
            visible.push_back(item.get());
    }
    return visible;
}

CControlUI* CContainerUI::FindTarget(CControlUI* (CControlUI::*aFind)(POINT), POINT aPoint) const {
    if (!IsVisible() || !PtInRect(&GetPos(), aPoint))
        return nullptr;
    CControlUI* found = nullptr;
    for (auto item = m_items.rbegin(); !found && item != m_items.rend(); ++item)
        found = (item->get()->*aFind)(aPoint);
    return found;
}

void CLineLayoutUI::SetAttribute(std::wstring_view aName, std::wstring_view aValue) {
    if (aName == L"childalign")
        m_childAlignment = ParseAlignment(aValue);
    CContainerUI::SetAttribute(aName, aValue);
}

void CLineLayoutUI::Arrange(const RECT& aArea) {
    const bool horizontal = m_axis == Axis::Horizontal;
    const int breadth = horizontal ? Height(aArea) : Width(aArea);
    const std::vector<CControlUI*> items = GetVisibleItems();
    int spare = std::max((horizontal ? Width(aArea) : Height(aArea)) - MeasureItems(m_axis), 0);
    int sharers = 0;
    for (const CControlUI* item : items)
        sharers += !item->GetWantedLength(m_axis);

    int along = 0;
    for (CControlUI* item : items) {
        const bool shares = !item->GetWantedLength(m_axis);
        const int length = item->FitLength(m_axis, shares ? spare / sharers-- : 0);
        if (shares)
            spare -= length;
        const int thickness = item->FitLength(horizontal ? Axis::Vertical : Axis::Horizontal, breadth);
        const int across = AlignedOffset(m_childAlignment, breadth - thickness);
        RECT place = horizontal ? RECT{along, across, along + length, across + thickness}
                                : RECT{across, along, across + thickness, along + length};
        OffsetRect(&place, aArea.left, aArea.top);
        item->SetPos(place);
        along += length;
    }
}

int CLineLayoutUI::MeasureItems(Axis aAxis) const {
    if (aAxis != m_axis)
        return CContainerUI::MeasureItems(aAxis);
    int sum = 0;
    for (const CControlUI* item : GetVisibleItems())
        sum += item->FitLength(aAxis, 0);
    return sum;
}

CContainerUI* AsContainer(CControlUI* aControl) {
    return static_cast<CContainerUI*>(aControl ? aControl->GetInterface(L"Container") : nullptr);
}
