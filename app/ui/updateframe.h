#pragma once

#include "app/ui/skinwindow.h"

// The dialog that offers a new version. The object stays, and can be shown again, when its window has closed.
class CUpdateFrame : public CSkinWindow {
public:
    static constexpr wchar_t kWindowClass[] = L"UpdateFrameUI";

    // The results of ShowModal.
    enum Answer : UINT { ANSWER_CANCEL = 0, ANSWER_OK = 1 };

    const wchar_t* GetWindowClassName() const override { return kWindowClass; }
    void Notify(const Notification& aNotification) override;

    void SetVersion(const std::wstring& aVersion);

    // Lists the notes, a line for each piece between vertical bars.
    void FillUpdateInfo(std::wstring_view aNotes);

protected:
    std::wstring GetSkinFile() const override { return L"update.xml"; }
    bool InitWindow() override;
    LRESULT HandleMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam) override;

private:
    CControlUI* m_pOk = nullptr;
    CControlUI* m_pCancel = nullptr;
};
