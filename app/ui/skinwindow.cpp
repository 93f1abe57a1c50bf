/*
 * Loads the language's texts and sets up the window kit for the skin; a failed load is reported
 * only after the kit has been set up.
 */
#include "app/ui/skinwindow.h"

#include "Morvane/dllresourcemgr.h"

bool LoadSkinResources(HINSTANCE aInstance, const char* aLanguage) {
    const bool loaded = DllResourceMgr::instance()->LoadSkin("klorb", aLanguage);
    CPaintManagerUI::SetInstance(aInstance);
    CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath());
    CPaintManagerUI::SetResourceZip(kSkinArchive);
    CPaintManagerUI::SetTranslator(
        [](const char* aKey) { return DllResourceMgr::instance()->LoadStringW(aKey); });
    CWndShadow::Initialize(aInstance);
    return loaded;
}

void CSkinWindow::CreateShadow() {
    // The shadow is tied to the window's handle, so the window must exist by now.
    m_shadow.Create(GetHWND());
    m_shadow.SetImage(L"shadow.png", {17, 14, 17, 14}, {});
}
