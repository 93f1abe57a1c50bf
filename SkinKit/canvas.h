#pragma once

#include "SkinKit/attributes.h"
#include "SkinKit/skinstring.h"

class CPaintManagerUI;

// The looks of a button. A picture of faces holds one for each, side by side in this order.
enum ButtonFace { FACE_NORMAL, FACE_HOT, FACE_PRESSED, FACE_DISABLED, FACE_COUNT };

struct TextStyle {
    int font = 0;
    SkinColor color = 0xFF000000;
    Alignment horizontal = Alignment::Start;
    Alignment vertical = Alignment::Center;
    // Wraps the text if there is room for a second line.
    bool multiline = false;
};

// Draws on a device context with the pictures and fonts of one window. Both are borrowed.
class CCanvas {
public:
    CCanvas(HDC aDc, CPaintManagerUI& aManager) : m_dc(aDc), m_manager(aManager) {}

    // Whether a control with this place may have anything to draw in the part that is being painted.
    bool Touches(const RECT& aPlace) const;

    void Fill(const RECT& aArea, SkinColor aColor);
    void Frame(const RECT& aArea, SkinColor aColor);

    // Draws a picture, or one of the equal cells that stand side by side in it.
    void DrawPicture(const RECT& aArea, const SkinPicture& aPicture, int aCell = 0, int aCellCount = 1);

    // Draws the text literally, ending it in an ellipsis when it is too long. Lines are placed by the font's
    // size, without its leading, so that a line fits an area of just that height.
    void Write(const RECT& aArea, const CSkinString& aText, const TextStyle& aStyle);

    // Calls aDraw with all drawing confined to the area.
    template <class Draw>
    void Clip(const RECT& aArea, Draw aDraw) {
        const int saved = SaveDC(m_dc);
        IntersectClipRect(m_dc, aArea.left, aArea.top, aArea.right, aArea.bottom);
        aDraw();
        RestoreDC(m_dc, saved);
    }

private:
    const HDC m_dc;
    CPaintManagerUI& m_manager;
};
