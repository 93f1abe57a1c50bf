#pragma once

#include "SkinKit/dialogbuilder.h"
#include "SkinKit/paintmanager.h"
#include "SkinKit/window.h"

// A window that its layout draws entirely: the system's frame and caption are taken away, while dragging,
// sizing and the system commands still work. The layout is built, and gives the window its size, on
// WM_CREATE.
class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback {
public:
    WindowImplBase();

    CPaintManagerUI& GetPaintManager() { return m_paintManager; }

    // Passes the notification to the map, which sends "click" to OnClick.
    void Notify(const Notification& aNotification) override { NotifyPump(aNotification); }

    LRESULT MessageHandler(UINT aMessage, WPARAM aWParam, LPARAM aLParam, bool& aHandled) override;
    CControlUI* CreateControl(std::wstring_view /*aElement*/) override { return nullptr; }

protected:
    LRESULT HandleMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam) override;

    // Destroys the controls.
    void OnFinalMessage(HWND aWindow) override;

    // The controls exist. Answering false, like a layout that cannot be built, makes Create fail.
    virtual bool InitWindow() { return true; }
    virtual void OnClick(const Notification& /*aClick*/) {}

    virtual std::wstring GetSkinFolder() const = 0;
    virtual std::wstring GetSkinFile() const = 0;
    virtual SkinResourceType GetResourceType() const { return SKIN_RESOURCE_FOLDER; }
    virtual std::wstring GetZipFileName() const { return {}; }

    // Each is called with aHandled set, and clears it to let the message go on.
    virtual LRESULT OnMouseHover(UINT aMessage, WPARAM aWParam, LPARAM aLParam, bool& aHandled);
    virtual LRESULT OnChar(UINT aMessage, WPARAM aWParam, LPARAM aLParam, bool& aHandled);
    virtual LRESULT OnSysCommand(UINT aMessage, WPARAM aCommand, LPARAM aLParam, bool& aHandled);

private:
    bool OnCreate();
    LRESULT HitTest(POINT aScreenPoint);
    void LimitSize(MINMAXINFO& aLimits) const;

    CPaintManagerUI m_paintManager;
};
