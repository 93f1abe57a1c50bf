#pragma once

#include "SkinKit/control.h"

// Plays the frames that stand side by side in a picture, over and over. It costs nothing while it is hidden.
//
// Attributes: image, frames (their number), interval (milliseconds from one to the next).
class CAnimationUI : public CControlUI {
public:
    void SetAttribute(std::wstring_view aName, std::wstring_view aValue) override;
    void OnTimer() override;

protected:
    void PaintContent(CCanvas& aCanvas) override;

private:
    SkinPicture m_image;
    int m_frameCount = 1;
    int m_frame = 0;
    int m_interval = 100;
    bool m_waiting = false;
};
