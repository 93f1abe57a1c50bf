#include "app/ui/delegatemain.h"

#include "Ravlin/core/threadmgr.h"
#include "Ravlin/core/threadwrapper.h"
#include "Tesmor/log.h"
#include "app/detect/delegatedetect.h"
#include "app/ui/texts.h"

namespace {

constexpr UINT_PTR kUpdateTimer = 125;
constexpr UINT kUpdateDelayMs = 1000;
// The start button waits this long for fresh settings.
constexpr UINT_PTR kStartTimer = 126;
constexpr UINT kStartDelayMs = 5000;
constexpr DWORD kThreadEndWaitMs = 1000;

constexpr UINT WM_SHOW_UPDATE_OFFER = WM_USER + 102;
constexpr UINT WM_SHOW_PACKAGE = WM_USER + 103;

// The items of "root".
enum RootPage { ROOT_WELCOME, ROOT_RESULT, ROOT_COUNT };

constexpr RECT kResultCaption = {0, 0, 0, 170};

// The system keeps the low four bits of a command for itself.
constexpr WPARAM kSysCommandMask = 0xFFF0;

} // namespace

std::vector<ServerEntry> DelegateMain::GetServerEntries() const {
    return {m_servers[SERVER_CTC1], m_servers[SERVER_CNC1], m_servers[SERVER_CMC1],
            m_servers[SERVER_CTC2], m_servers[SERVER_CNC2], m_servers[SERVER_CMC2]};
}

void DelegateMain::OnUpdateOffered() {
    PostMessageW(WM_SHOW_UPDATE_OFFER);
}

void DelegateMain::OnPackageDownloaded() {
    PostMessageW(WM_SHOW_PACKAGE);
}

bool DelegateMain::InitWindow() {
    if (!FindControls())
        return false;
    CreateShadow();
    m_update.ParseLocalConfig();
    for (const wchar_t* name : {L"title1", L"title2"}) {
        if (CControlUI* title = Find(name))
            title->SetText(Text("s.app.name") + m_update.GetLocalVersion());
    }
    m_pStartDetect->SetEnabled(false);
    m_pRoot->GetItemAt(ROOT_WELCOME)->SetVisible(true);
    m_pRoot->GetItemAt(ROOT_RESULT)->SetVisible(false);

    InitRavlin();
    DelegateDetect::Instance()->Attach(this);
    SetTimer(GetHWND(), kUpdateTimer, kUpdateDelayMs, nullptr);
    SetTimer(GetHWND(), kStartTimer, kStartDelayMs, nullptr);
    return true;
}

LRESULT DelegateMain::HandleMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
    if (aMessage == WM_DETECT_ROUTINE) {
        DelegateDetect::Instance()->OnDetectRoutine(static_cast<int>(aWParam));
    } else if (aMessage == WM_TIMER && aWParam == kUpdateTimer) {
        KillTimer(GetHWND(), kUpdateTimer);
        m_update.CheckUpdate();
    } else if (aMessage == WM_TIMER && aWParam == kStartTimer) {
        KillTimer(GetHWND(), kStartTimer);
        EnableStart();
    } else if (aMessage == WM_SHOW_UPDATE_OFFER) {
        ShowUpdateFrame(m_update.GetNewVersion(), m_update.GetReleaseNotes());
    } else if (aMessage == WM_SHOW_PACKAGE) {
        m_update.OpenPackageFolder();
    } else if (aMessage == WM_DESTROY) {
        // Otherwise the process would live on without a window, and keep a new instance from starting.
        Quit();
    }
    return CSkinWindow::HandleMessage(aMessage, aWParam, aLParam);
}

void DelegateMain::OnFinalMessage(HWND aWindow) {
    DelegateDetect::Shutdown(kThreadEndWaitMs);
    CSkinWindow::OnFinalMessage(aWindow);
    DeleteInstance();
}

void DelegateMain::OnClick(const Notification& aClick) {
    const CSkinString& name = aClick.sender->GetName();
    if (name == L"closebtn") {
        Quit();
    } else if (name == L"minbtn") {
        SendMessageW(WM_SYSCOMMAND, SC_MINIMIZE);
    } else if (name == L"start_detect") {
        ShowResultPage();
        OnStartDetect();
    } else if (aClick.sender == m_pControlDetect) {
        if (m_pControlDetect->GetTag() == TAG_RUNNING)
            DelegateDetect::Instance()->CancelDetect();
        else
            OnStartDetect();
    }
}

LRESULT DelegateMain::OnSysCommand(UINT aMessage, WPARAM aCommand, LPARAM aLParam, bool& /*aHandled*/) {
    if ((aCommand & kSysCommandMask) == SC_CLOSE) {
        Quit();
        return 0;
    }
    const bool wasMaximized = IsZoomed(GetHWND());
    const LRESULT result = CWindowWnd::HandleMessage(aMessage, aCommand, aLParam);
    if (const bool maximized = IsZoomed(GetHWND()); maximized != wasMaximized) {
        if (CControlUI* maximize = Find(L"maxbtn"))
            maximize->SetVisible(!maximized);
        if (CControlUI* restore = Find(L"restorebtn"))
            restore->SetVisible(maximized);
    }
    return result;
}

// False when the layout lacks a control that the window cannot do without.
bool DelegateMain::FindControls() {
    m_pLayoutDisplayRet = AsContainer(Find(L"layout_display_ret"));
    m_pLayoutState = AsContainer(Find(L"layout_state"));
    m_pRoot = AsContainer(Find(L"root"));
    m_pControlDetect = Find(L"control_detect");
    m_pStartDetect = Find(L"start_detect");
    m_pLabelCaptionState = Find(L"label_caption_state");
    m_pLabelCaptionResultTitle = Find(L"label_caption_result_title");
    m_pLabelCaptionResultLine1 = Find(L"label_caption_result_line1");
    m_pLabelCaptionResultLine2 = Find(L"label_caption_result_line2");
    m_pStateIcon = Find(L"state_icon");
    m_pStateGif = Find(L"state_gif");
    return m_pLayoutDisplayRet && m_pLayoutState && m_pLayoutState->GetCount() >= PAGE_COUNT && m_pRoot &&
           m_pRoot->GetCount() >= ROOT_COUNT && m_pControlDetect && m_pStartDetect && m_pLabelCaptionState &&
           m_pLabelCaptionResultTitle && m_pLabelCaptionResultLine1 && m_pLabelCaptionResultLine2 &&
           m_pStateIcon && m_pStateGif;
}

void DelegateMain::InitRavlin() {
    LOG_TRACE(LOG_INFO, "InitVodDownloadEnv");
    SYSTEM_INFO system = {};
    GetNativeSystemInfo(&system);
    CThreadManager::SetNetThreadNum(static_cast<WORD>(system.dwNumberOfProcessors));
    if (CThreadManager* threads = CThreadManager::Instance()) {
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
        SetThreadPriority(threads->GetDefaultNetworkThread()->GetHandle(), THREAD_PRIORITY_ABOVE_NORMAL);
    }
}

// The process ends without destroying the window, and with it the updater.
void DelegateMain::Quit() {
    m_update.Stop();
    PostQuitMessage(0);
}

void DelegateMain::EnableStart() {
    if (m_pStartDetect->IsEnabled())
        return;
    m_pStartDetect->SetEnabled(true);
    LOG_TRACE(LOG_INFO, "ready to start");
}

void DelegateMain::ShowResultPage() {
    m_pRoot->GetItemAt(ROOT_WELCOME)->SetVisible(false);
    m_pRoot->GetItemAt(ROOT_RESULT)->SetVisible(true);
    GetPaintManager().SetCaptionRect(kResultCaption);
}

void DelegateMain::ShowUpdateFrame(const std::wstring& aVersion, const std::wstring& aNotes) {
    if (!m_updateFrame.Create(GetHWND(), L"UpdateFrame", WS_POPUPWINDOW, 0))
        return;
    m_updateFrame.SetVersion(aVersion);
    m_updateFrame.FillUpdateInfo(aNotes);
    m_updateFrame.CenterWindow();
    if (m_updateFrame.ShowModal() == CUpdateFrame::ANSWER_OK)
        m_update.DownloadPackage();
}
