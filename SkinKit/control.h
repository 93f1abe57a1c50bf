#pragma once

#include "SkinKit/canvas.h"

#include <optional>

class CControlUI;

// Answers the control that ends a search, or null to go on.
using FindControlProc = CControlUI* (*)(CControlUI* aControl, void* aContext);

enum class Axis { Horizontal, Vertical };

enum class MouseAction { Move, Press, Release };

// A rectangle in a window, with a background; the base of all controls.
// A control is made with new and belongs to the container that it is added to. Like the whole kit, it is used
// on the thread of its window only.
//
// Attributes: name, text, textkey (a text by its key), visible, enabled, width and height (a number, or
// "auto" for that of the content; without one the control takes what room there is), maxheight, bkcolor,
// bkimage, bordercolor.
class CControlUI {
public:
    CControlUI() = default;
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;
    virtual ~CControlUI();

    // This control as the class with that name, such as "Label" for CLabelUI, or null.
    virtual void* GetInterface(std::wstring_view aName);

    // An attribute that the control does not know is ignored.
    virtual void SetAttribute(std::wstring_view aName, std::wstring_view aValue);

    const CSkinString& GetName() const { return m_name; }
    void SetName(CSkinString aName) { m_name = std::move(aName); }
    const CSkinString& GetText() const { return m_text; }
    void SetText(CSkinString aText);
    UINT_PTR GetTag() const { return m_tag; }
    void SetTag(UINT_PTR aTag) { m_tag = aTag; }

    // The control's own flag. It is shown when its containers are visible too.
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool aVisible);
    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool aEnabled);

    void SetFixedWidth(int aWidth);
    void SetFixedHeight(int aHeight);
    void SetMaxHeight(int aHeight);
    void SetBkColor(SkinColor aColor);
    const SkinPicture& GetBkImage() const { return m_background; }

    // Offers this control and everything in it to aProc, in document order.
    virtual CControlUI* FindControl(FindControlProc aProc, void* aContext);

    CControlUI* GetParent() const { return m_parent; }

    // The place in the window's client area, as of the last layout.
    const RECT& GetPos() const { return m_pos; }

    // The rest is called by containers and the paint manager.

    virtual void Attach(CPaintManagerUI* aManager, CControlUI* aParent);

    // The length that the control asks for; nothing when it takes what there is.
    std::optional<int> GetWantedLength(Axis aAxis) const;

    // The length that the control takes of the room offered.
    int FitLength(Axis aAxis, int aRoom) const;

    virtual void SetPos(const RECT& aPos) { m_pos = aPos; }

    // Paints the control if it is visible and within the part being painted.
    void Paint(CCanvas& aCanvas);

    // The topmost visible control that takes this kind of input at the point, or null.
    virtual CControlUI* FindMouseTarget(POINT /*aPoint*/) { return nullptr; }
    virtual CControlUI* FindWheelTarget(POINT /*aPoint*/) { return nullptr; }

    // After a press, the moves and the release go to the same control, wherever the pointer is.
    virtual void OnMouse(MouseAction /*aAction*/, POINT /*aPoint*/) {}
    virtual void OnWheel(int /*aDelta*/) {}
    virtual void OnTimer() {}

    void Invalidate() const;

protected:
    virtual void PaintContent(CCanvas& /*aCanvas*/) {}
    virtual int MeasureContent(Axis /*aAxis*/) const { return 0; }

    // Null until the control is part of a window.
    CPaintManagerUI* GetManager() const { return m_manager; }

    // Asks for a new layout and painting of the window.
    void NeedLayout() const;

    // The look that the pointer and the enabled state call for.
    ButtonFace GetFace() const;

private:
    struct Length {
        std::optional<int> fixed;
        bool automatic = false;
    };

    static Length ParseLength(std::wstring_view aValue) { return {ParseInt(aValue), aValue == L"auto"}; }

    CPaintManagerUI* m_manager = nullptr;
    CControlUI* m_parent = nullptr;
    CSkinString m_name;
    CSkinString m_text;
    UINT_PTR m_tag = 0;
    bool m_visible = true;
    bool m_enabled = true;
    Length m_width;
    Length m_height;
    std::optional<int> m_maxHeight;
    RECT m_pos = {};
    SkinColor m_backColor = 0;
    SkinColor m_borderColor = 0;
    SkinPicture m_background;
};
