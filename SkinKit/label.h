#pragma once

#include "SkinKit/control.h"

// Shows its text.
//
// Attributes: font (the id of one of the layout's fonts), textcolor, textpadding, align, valign, multiline.
class CLabelUI : public CControlUI {
public:
    void* GetInterface(std::wstring_view aName) override;
    void SetAttribute(std::wstring_view aName, std::wstring_view aValue) override;

    void SetTextColor(SkinColor aColor);
    void SetFont(int aId);

    // The width that the text needs on one line, with the padding.
    int GetTextWidth() const;

protected:
    void PaintContent(CCanvas& aCanvas) override;
    int MeasureContent(Axis aAxis) const override;

    TextStyle m_style;

private:
    RECT m_padding = {};
};

// A label that sends the notification "click" when the mouse button goes down and up on it.
//
// Attributes: faces (a picture with a cell for each ButtonFace).
class CButtonUI : public CLabelUI {
public:
    CButtonUI() { m_style.horizontal = Alignment::Center; }

    void SetAttribute(std::wstring_view aName, std::wstring_view aValue) override;
    CControlUI* FindMouseTarget(POINT aPoint) override;
    void OnMouse(MouseAction aAction, POINT aPoint) override;

protected:
    void PaintContent(CCanvas& aCanvas) override;

private:
    SkinPicture m_faces;
};
