#pragma once

#include "SkinKit/container.h"

// A vertical layout that scrolls, by wheel and by a scroll bar, when its items need more room than it has.
// The bar lies over the right edge, which the inset or the items should leave free.
//
// Attributes: thumb (a picture with a cell for each ButtonFace).
class CListUI : public CVerticalLayoutUI {
public:
    void SetAttribute(std::wstring_view aName, std::wstring_view aValue) override;
    void RemoveAll() override;

    CControlUI* FindMouseTarget(POINT aPoint) override;
    CControlUI* FindWheelTarget(POINT aPoint) override;
    void OnMouse(MouseAction aAction, POINT aPoint) override;
    void OnWheel(int aDelta) override;

protected:
    void PaintContent(CCanvas& aCanvas) override;
    void Arrange(const RECT& aArea) override;

private:
    void ScrollTo(int aOffset);
    RECT GetBar() const;
    RECT GetThumb() const;

    SkinPicture m_thumb;
    int m_offset = 0;
    int m_maxOffset = 0;
    // While the thumb is dragged: how far below its top it was taken.
    std::optional<int> m_grip;
};
