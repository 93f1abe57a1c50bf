#include "SkinKit/animation.h"

#include "SkinKit/paintmanager.h"

void CAnimationUI::SetAttribute(std::wstring_view aName, std::wstring_view aValue) {
    if (aName == L"image")
        m_image = ParsePicture(aValue);
    else if (aName == L"frames")
        m_frameCount = std::max(ParseInt(aValue), 1);
    else if (aName == L"interval")
        m_interval = std::max(ParseInt(aValue), 1);
    CControlUI::SetAttribute(aName, aValue);
}

void CAnimationUI::OnTimer() {
    m_waiting = false;
    m_frame = (m_frame + 1) % m_frameCount;
    Invalidate();
}

void CAnimationUI::PaintContent(CCanvas& aCanvas) {
    aCanvas.DrawPicture(GetPos(), m_image, m_frame, m_frameCount);
    // Only a frame that was painted asks for the next one.
    if (!std::exchange(m_waiting, true))
        GetManager()->StartTimer(this, m_interval);
}
