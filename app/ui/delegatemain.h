#pragma once

#include "app/detect/detectview.h"
#include "app/ui/detectitemui.h"
#include "app/ui/singleton.h"
#include "app/ui/skinwindow.h"
#include "app/ui/updateframe.h"
#include "app/update/txupdate.h"

#include <memory>
#include <vector>

// The main window: the welcome page, and the result page with a row for each check and the summary.
// Creating the window starts Ravlin on this thread, and with it the detection thread and the update check.
// Closing it only ends the message loop. If the window is destroyed, the object deletes itself.
//
// delegatemain.cpp has the window and the update offer, runprogress.cpp the course of a run.
class DelegateMain final : public CSkinWindow,
                           public Singleton<DelegateMain>,
                           public IDetectView,
                           public IUpdateView {
public:
    // A second instance finds the running one by it.
    static constexpr wchar_t kWindowClass[] = L"KLORB.MainWindow";

    const wchar_t* GetWindowClassName() const override { return kWindowClass; }

    HWND GetDetectWindow() const override { return GetHWND(); }
    std::vector<ServerEntry> GetServerEntries() const override;
    void AddDetectItem(IDetectHandler* aHandler) override;
    void FinishDetectItem(IDetectHandler* aHandler, bool aCancelled) override;

    void SetServerEntries(const ServerEntries& aServers) override { m_servers = aServers; }
    void OnSettingsDownloaded() override { EnableStart(); }
    void OnUpdateOffered() override;
    void OnPackageDownloaded() override;

private:
    // The items of "layout_state".
    enum StatePage { PAGE_RUNNING, PAGE_PASSED, PAGE_FAILED, PAGE_CANCELLED, PAGE_COUNT };

    // The tags of "control_detect".
    enum ControlTag : UINT_PTR { TAG_IDLE = 1, TAG_RUNNING = 2 };

    std::wstring GetSkinFile() const override { return L"skin.xml"; }
    bool InitWindow() override;
    LRESULT HandleMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam) override;
    void OnFinalMessage(HWND aWindow) override;
    void OnClick(const Notification& aClick) override;
    LRESULT OnMouseHover(UINT, WPARAM, LPARAM, bool&) override { return 0; }
    LRESULT OnChar(UINT, WPARAM, LPARAM, bool&) override { return 0; }
    LRESULT OnSysCommand(UINT aMessage, WPARAM aCommand, LPARAM aLParam, bool& aHandled) override;

    bool FindControls();
    void InitRavlin();
    void Quit();
    void EnableStart();
    void ShowResultPage();
    void ShowUpdateFrame(const std::wstring& aVersion, const std::wstring& aNotes);

    void OnStartDetect();
    void ClearDetectItems();
    void CreateSystemHeader();
    void CreateNetHeader();
    void PlaceRow(const CDetectItemUI& aItem);
    int CountFailures(bool aSystem) const;
    void UpdateSectionCounter(bool aSystem);
    void ShowDetectSummary();
    void ShowCancelSummary();
    void ShowStatePage(StatePage aPage, const std::wstring& aText);
    void SetCaptions(const std::wstring& aState, const std::wstring& aNetwork = {},
                     const std::wstring& aSystem = {});

    // The controls belong to the window's tree.
    CContainerUI* m_pLayoutDisplayRet = nullptr;
    CContainerUI* m_pLayoutState = nullptr;
    CContainerUI* m_pRoot = nullptr;
    CHorizontalLayoutUI* m_pSystemHeader = nullptr;
    CHorizontalLayoutUI* m_pNetHeader = nullptr;
    CControlUI* m_pControlDetect = nullptr;
    CControlUI* m_pStartDetect = nullptr;
    CControlUI* m_pLabelCaptionState = nullptr;
    CControlUI* m_pLabelCaptionResultTitle = nullptr;
    CControlUI* m_pLabelCaptionResultLine1 = nullptr;
    CControlUI* m_pLabelCaptionResultLine2 = nullptr;
    CControlUI* m_pStateIcon = nullptr;
    CControlUI* m_pStateGif = nullptr;

    std::vector<std::unique_ptr<CDetectItemUI>> m_vecDetectItems;
    CUpdateFrame m_updateFrame;
    txUpdate m_update{*this};
    ServerEntries m_servers;
};
