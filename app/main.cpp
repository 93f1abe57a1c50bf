#include "Tesmor/handle.h"
#include "Tesmor/log.h"
#include "app/detect/delegatedetect.h"
#include "app/detect/wmiinfo.h"
#include "app/res/resource.h"
#include "app/ui/delegatemain.h"
#include "app/ui/texts.h"

namespace {

void RaiseRunningInstance() {
    const HWND window = FindWindowW(DelegateMain::kWindowClass, nullptr);
    if (!window)
        return;
    if (IsIconic(window))
        ShowWindow(window, SW_SHOWNOACTIVATE);
    SetForegroundWindow(window);
}

// The translations are in the very file that cannot be read.
void ReportBrokenSkin() {
    LOG_TRACE(LOG_ERROR, "skin.zip is missing or damaged");
    const std::wstring message =
        L"KLORB cannot start, because this file is missing or damaged:\n\n" +
        CPaintManagerUI::GetInstancePath() + kSkinArchive +
        L"\n\nUnpack the whole KLORB package again, and start KLORB from that folder.";
    MessageBoxW(nullptr, message.c_str(), L"KLORB", MB_OK | MB_ICONERROR);
}

void RunMainWindow(HINSTANCE aInstance) {
    if (!LoadSkinResources(aInstance, GetLanguageKey(GetSystemDefaultLangID())))
        return ReportBrokenSkin();
    DelegateMain* window = DelegateMain::Instance();
    if (!window)
        return;
    const HWND handle = window->Create(nullptr, Text("s.app.name").c_str(), WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                                       0, 0, 0, 500, 400);
    if (!handle)
        return ReportBrokenSkin();
    window->SetIcon(IDI_KLORB);
    window->CenterWindow();
    ShowWindow(handle, SW_SHOW);
    CPaintManagerUI::MessageLoop();
    // The window goes from the screen at once, however long a running check takes to stop.
    ShowWindow(handle, SW_HIDE);
}

} // namespace

int WINAPI wWinMain(HINSTANCE aInstance, HINSTANCE /*aPrevious*/, LPWSTR /*aCommandLine*/, int /*aShow*/) {
    LOG_TRACE(LOG_INFO, "_tWinMain");
    const CKernelHandle singleInstance(CreateMutexW(nullptr, TRUE, L"KLORB.single.instance"));
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        RaiseRunningInstance();
        return 0;
    }

    WSADATA winsock;
    WSAStartup(MAKEWORD(1, 1), &winsock);
    theWmiInfo.InitWmi();

    RunMainWindow(aInstance);

    // A check that is stuck in a system call may hold any lock, so that nothing can safely be cleaned up.
    if (!DelegateDetect::Shutdown())
        TerminateProcess(GetCurrentProcess(), 0);
    theWmiInfo.ReleaseWmi();
    WSACleanup();
    return 0;
}
