#pragma once

#include "SkinKit/control.h"

#include <memory>
#include <vector>

// An ordered list of controls, which it owns.
class IContainerUI {
public:
    // Null for an index out of range.
    virtual CControlUI* GetItemAt(int aIndex) const = 0;

    // -1 for a control that is not an item.
    virtual int GetItemIndex(const CControlUI* aControl) const = 0;

    // Takes an item out and inserts it at aIndex of the shortened list.
    virtual void SetItemIndex(CControlUI* aControl, int aIndex) = 0;

    virtual int GetCount() const = 0;

    // Both take the control over, and ignore null. An index out of range stands for the nearest end.
    virtual void Add(CControlUI* aControl) = 0;
    virtual void AddAt(CControlUI* aControl, int aIndex) = 0;

    // Destroys the items.
    virtual void RemoveAll() = 0;

protected:
    ~IContainerUI() = default;
};

// Lays its items on top of each other, the last one uppermost.
//
// Attributes: inset (the widths of the edges that stay free).
class CContainerUI : public CControlUI, public IContainerUI {
public:
    void* GetInterface(std::wstring_view aName) override;
    void SetAttribute(std::wstring_view aName, std::wstring_view aValue) override;
    CControlUI* FindControl(FindControlProc aProc, void* aContext) override;

    // The first control with the name, this one included, or null.
    CControlUI* FindSubControl(std::wstring_view aName);

    CControlUI* GetItemAt(int aIndex) const override;
    int GetItemIndex(const CControlUI* aControl) const override;
    void SetItemIndex(CControlUI* aControl, int aIndex) override;
    int GetCount() const override { return static_cast<int>(m_items.size()); }
    void Add(CControlUI* aControl) override { AddAt(aControl, GetCount()); }
    void AddAt(CControlUI* aControl, int aIndex) override;
    void RemoveAll() override;

    void Attach(CPaintManagerUI* aManager, CControlUI* aParent) override;
    void SetPos(const RECT& aPos) override;
    CControlUI* FindMouseTarget(POINT aPoint) override;
    CControlUI* FindWheelTarget(POINT aPoint) override;

protected:
    void PaintContent(CCanvas& aCanvas) override;
    int MeasureContent(Axis aAxis) const override;

    // Gives the visible items their places in the area within the inset.
    virtual void Arrange(const RECT& aArea);

    // The length that the visible items ask for together.
    virtual int MeasureItems(Axis aAxis) const;

    std::vector<CControlUI*> GetVisibleItems() const;

private:
    CControlUI* FindTarget(CControlUI* (CControlUI::*aFind)(POINT), POINT aPoint) const;

    std::vector<std::unique_ptr<CControlUI>> m_items;
    RECT m_inset = {};
};

// Lays its items one after another. Those that ask for no length share what the others leave.
//
// Attributes: childalign (where an item lies across the line when it does not fill it).
class CLineLayoutUI : public CContainerUI {
public:
    void SetAttribute(std::wstring_view aName, std::wstring_view aValue) override;

protected:
    explicit CLineLayoutUI(Axis aAxis) : m_axis(aAxis) {}

    void Arrange(const RECT& aArea) override;
    int MeasureItems(Axis aAxis) const override;

private:
    const Axis m_axis;
    Alignment m_childAlignment = Alignment::Start;
};

class CHorizontalLayoutUI : public CLineLayoutUI {
public:
    CHorizontalLayoutUI() : CLineLayoutUI(Axis::Horizontal) {}
};

class CVerticalLayoutUI : public CLineLayoutUI {
public:
    CVerticalLayoutUI() : CLineLayoutUI(Axis::Vertical) {}
};

// Null for null, and for a control of another kind.
CContainerUI* AsContainer(CControlUI* aControl);
