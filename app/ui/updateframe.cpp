/*
 * Runs the update dialog: the buttons and the Escape key all end it by posting WM_CLOSE with an
 * answer, and two setters fill in the version and the notes. Both setters look up controls by name
 * and do nothing when the layout lacks them.
 */
#include "app/ui/updateframe.h"

#include "app/ui/controls.h"

void CUpdateFrame::Notify(const Notification& aNotification) {
    if (aNotification.type != kClickNotification)
        return;
    if (aNotification.sender == m_pOk)
        PostMessageW(WM_CLOSE, ANSWER_OK);
    else if (aNotification.sender == m_pCancel || aNotification.sender->GetName() == L"closebtn")
        PostMessageW(WM_CLOSE, ANSWER_CANCEL);
}

void CUpdateFrame::SetVersion(const std::wstring& aVersion) {
    if (CControlUI* version = Find(L"version"))
        version->SetText(aVersion);
}

void CUpdateFrame::FillUpdateInfo(std::wstring_view aNotes) {
    CContainerUI* list = AsContainer(Find(L"updateinfolayout"));
    // For "a|b" the pieces start at 0 and 2, and start then becomes 4, past the size of 3. Since
    // start may equal the size, empty notes give one empty line.
    for (size_t start = 0; list && start <= aNotes.size();) {
        const size_t end = std::min(aNotes.find(L'|', start), aNotes.size());
        auto* row = AppendControl<CHorizontalLayoutUI>(*list, {{L"height", L"27"}, {L"inset", L"0,0,0,11"}});
        AppendControl<CLabelUI>(*row, {{L"bkimage", L"point.png"}, {L"width", L"16"}});
        auto* line = AppendControl<CLabelUI>(*row, {{L"font", L"7"}});
        line->SetTextColor(kTextColor);
        line->SetText(std::wstring(aNotes.substr(start, end - start)));
        start = end + 1;
    }
}

bool CUpdateFrame::InitWindow() {
    CreateShadow();
    m_pCancel = Find(L"cancel");
    m_pOk = Find(L"ok");
    // Notify tells the buttons apart by these pointers, so a layout without either of them is
    // refused.
    return m_pCancel && m_pOk;
}

LRESULT CUpdateFrame::HandleMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
    if (aMessage == WM_KEYDOWN && aWParam == VK_ESCAPE)
        PostMessageW(WM_CLOSE, ANSWER_CANCEL);
    return CSkinWindow::HandleMessage(aMessage, aWParam, aLParam);
}
