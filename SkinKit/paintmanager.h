#pragma once

#include "SkinKit/bitmap.h"
#include "SkinKit/container.h"
#include "SkinKit/notification.h"

#include <map>
#include <set>

// Where the skin's files are: in a folder under the resource path, or in an archive there.
enum SkinResourceType { SKIN_RESOURCE_FOLDER = 1, SKIN_RESOURCE_ZIP = 2 };

struct SkinFont {
    CGdiObjectT<HFONT> handle;
    // The height of its characters in pixels, without leading.
    int size = 0;
};

// Sees the messages of a window before its controls do.
class IMessageFilterUI {
public:
    // Sets aHandled to keep the message from the controls.
    virtual LRESULT MessageHandler(UINT aMessage, WPARAM aWParam, LPARAM aLParam, bool& aHandled) = 0;

protected:
    ~IMessageFilterUI() = default;
};

// Owns the controls, fonts and pictures of one window: lays them out, paints them without flicker, and passes
// the mouse to them. The static members say where all windows find the skin.
class CPaintManagerUI {
public:
    // Answers the text of a key, or null.
    using Translator = const wchar_t* (*)(const char* aKey);

    static void SetInstance(HINSTANCE aInstance);
    static HINSTANCE GetInstance();

    // The folder of the instance, ending in a backslash, as the resource path must.
    static std::wstring GetInstancePath();
    static void SetResourcePath(std::wstring aPath);

    // Names the archive within the resource path, or none. It is not cached: each read opens it anew.
    static void SetResourceZip(std::wstring aFileName);

    // The folder of the skin's files within the archive or the resource path, ending in a backslash.
    static void SetSkinFolder(std::wstring aFolder);
    static std::optional<std::string> ReadResource(const std::wstring& aFile);

    // Supplies the texts of the attribute "textkey".
    static void SetTranslator(Translator aTranslator);
    static CSkinString Translate(std::wstring_view aKey);

    // Runs until the quit message is taken.
    static void MessageLoop();

    CPaintManagerUI() = default;
    ~CPaintManagerUI() { Detach(); }

    // Takes over the controls of a window. The listener is borrowed.
    void Attach(HWND aWindow, CContainerUI* aRoot, INotifyUI* aListener);

    // Destroys the controls, fonts and pictures.
    void Detach();

    CContainerUI* GetRoot() const { return m_root.get(); }

    // Null for a name that is not in the layout.
    CControlUI* FindControl(std::wstring_view aName) const;

    // The window is dragged by the area down to aCaption.bottom, less the widths of the other three edges.
    void SetCaptionRect(const RECT& aCaption) { m_caption = aCaption; }
    bool IsCaption(POINT aPoint);

    SIZE GetInitSize() const { return m_initSize; }
    void SetInitSize(SIZE aSize) { m_initSize = aSize; }
    SIZE GetMinSize() const { return m_minSize; }
    void SetMinSize(SIZE aSize) { m_minSize = aSize; }

    // Handles the messages that concern the controls, all of which are answered with 0.
    bool HandleMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam);

    // Brings the places of the controls up to date. Painting and the mouse do so by themselves.
    void UpdateLayout();

    // The rest is for the controls.

    void AddFont(int aId, const std::wstring& aFace, int aSize, bool aBold);

    // An id that the layout does not define gives a plain font.
    const SkinFont& GetFont(int aId);
    int MeasureText(const CSkinString& aText, int aFont);

    // Null for a file that is missing or no picture.
    const CSkinBitmap* GetBitmap(const std::wstring& aFile);

    const CControlUI* GetHotControl() const { return m_hot; }
    const CControlUI* GetPressedControl() const { return m_pressed; }

    // Calls the control's OnTimer once.
    void StartTimer(CControlUI* aControl, int aMilliseconds);
    void SendNotify(const Notification& aNotification) const;
    void Invalidate(const RECT& aArea) const;
    void NeedLayout();

    // The control is being destroyed.
    void Forget(CControlUI* aControl);

private:
    void OnPaint();
    void Paint(HDC aDc, const RECT& aArea);
    void OnMouse(MouseAction aAction, POINT aPoint);
    void OnWheel(int aDelta, POINT aScreenPoint);
    bool OnTimer(UINT_PTR aId);
    CControlUI* FindMouseTarget(POINT aPoint);

    HWND m_window = nullptr;
    INotifyUI* m_listener = nullptr;
    std::unique_ptr<CContainerUI> m_root;
    std::map<int, SkinFont> m_fonts;
    std::map<std::wstring, std::unique_ptr<CSkinBitmap>> m_bitmaps;
    RECT m_caption = {};
    SIZE m_initSize = {};
    SIZE m_minSize = {};
    bool m_needsLayout = false;
    CControlUI* m_hot = nullptr;
    CControlUI* m_pressed = nullptr;
    // The controls that wait for a timer. Their addresses are the timers' ids.
    std::set<UINT_PTR> m_timers;
};
