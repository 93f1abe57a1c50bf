#include "SkinKit/paintmanager.h"

#include "SkinKit/skinfiles.h"
#include "Tesmor/text.h"

#include <windowsx.h>

namespace {

constexpr wchar_t kPlainFace[] = L"Tahoma";
constexpr int kPlainSize = 13;

HINSTANCE s_instance = nullptr;
std::wstring s_resourcePath;
std::wstring s_resourceZip;
std::wstring s_skinFolder;
CPaintManagerUI::Translator s_translator = nullptr;

// Makes aSlot name another control; the looks of both change.
void Switch(CControlUI*& aSlot, CControlUI* aControl) {
    if (aSlot == aControl)
        return;
    for (const CControlUI* control : {std::exchange(aSlot, aControl), aControl}) {
        if (control)
            control->Invalidate();
    }
}

} // namespace

void CPaintManagerUI::SetInstance(HINSTANCE aInstance) {
    s_instance = aInstance;
}

HINSTANCE CPaintManagerUI::GetInstance() {
    return s_instance;
}

std::wstring CPaintManagerUI::GetInstancePath() {
    return GetModuleFolder(s_instance);
}

void CPaintManagerUI::SetResourcePath(std::wstring aPath) {
    s_resourcePath = std::move(aPath);
}

void CPaintManagerUI::SetResourceZip(std::wstring aFileName) {
    s_resourceZip = std::move(aFileName);
}

void CPaintManagerUI::SetSkinFolder(std::wstring aFolder) {
    s_skinFolder = std::move(aFolder);
}

std::optional<std::string> CPaintManagerUI::ReadResource(const std::wstring& aFile) {
    if (s_resourceZip.empty())
        return ReadSkinFile(s_resourcePath + s_skinFolder + aFile);

    std::string path = WideToUtf8(s_skinFolder + aFile);
    std::replace(path.begin(), path.end(), '\\', '/');
    auto entries = ReadZipEntries(s_resourcePath + s_resourceZip, path);
    if (!entries || !entries->count(path))
        return std::nullopt;
    return std::move((*entries)[path]);
}

void CPaintManagerUI::SetTranslator(Translator aTranslator) {
    s_translator = aTranslator;
}

CSkinString CPaintManagerUI::Translate(std::wstring_view aKey) {
    return s_translator ? s_translator(WideToUtf8(aKey).c_str()) : nullptr;
}

void CPaintManagerUI::MessageLoop() {
    for (MSG message; GetMessageW(&message, nullptr, 0, 0) > 0;) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void CPaintManagerUI::Attach(HWND aWindow, CContainerUI* aRoot, INotifyUI* aListener) {
    m_window = aWindow;
    m_listener = aListener;
    m_root.reset(aRoot);
    m_root->Attach(this, nullptr);
    NeedLayout();
}

void CPaintManagerUI::Detach() {
    m_root.reset();
    m_fonts.clear();
    m_bitmaps.clear();
    m_window = nullptr;
    m_listener = nullptr;
}

CControlUI* CPaintManagerUI::FindControl(std::wstring_view aName) const {
    return m_root ? m_root->FindSubControl(aName) : nullptr;
}

bool CPaintManagerUI::IsCaption(POINT aPoint) {
    if (!m_root || FindMouseTarget(aPoint))
        return false;
    const RECT area = {m_caption.left, m_caption.top, m_root->GetPos().right - m_caption.right,
                       m_caption.bottom};
    return PtInRect(&area, aPoint);
}

bool CPaintManagerUI::HandleMessage(UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
    if (!m_root)
        return false;
    const POINT point = {GET_X_LPARAM(aLParam), GET_Y_LPARAM(aLParam)};
    switch (aMessage) {
    case WM_PAINT:
        OnPaint();
        return true;
    case WM_PRINTCLIENT:
        UpdateLayout();
        Paint(reinterpret_cast<HDC>(aWParam), m_root->GetPos());
        return true;
    case WM_SIZE:
        NeedLayout();
        return true;
    case WM_MOUSEMOVE:
        OnMouse(MouseAction::Move, point);
        return true;
    case WM_LBUTTONDOWN:
        OnMouse(MouseAction::Press, point);
        return true;
    case WM_LBUTTONUP:
        OnMouse(MouseAction::Release, point);
        return true;
    case WM_MOUSEWHEEL:
        OnWheel(GET_WHEEL_DELTA_WPARAM(aWParam), point);
        return true;
    case WM_MOUSELEAVE:
        Switch(m_hot, nullptr);
        return true;
    case WM_CAPTURECHANGED:
        if (reinterpret_cast<HWND>(aLParam) != m_window)
            Switch(m_pressed, nullptr);
        return true;
    case WM_TIMER:
        return OnTimer(aWParam);
    default:
        return false;
    }
}

void CPaintManagerUI::UpdateLayout() {
    // A minimised window has no room; laying it out would lose the lists' scroll positions.
    if (!m_root || IsIconic(m_window) || !std::exchange(m_needsLayout, false))
        return;
    RECT client = {};
    GetClientRect(m_window, &client);
    m_root->SetPos(client);
}

void CPaintManagerUI::AddFont(int aId, const std::wstring& aFace, int aSize, bool aBold) {
    LOGFONTW font = {};
    font.lfHeight = -aSize;
    font.lfWeight = aBold ? FW_BOLD : FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfPitchAndFamily = VARIABLE_PITCH | FF_SWISS;
    aFace.copy(font.lfFaceName, LF_FACESIZE - 1);
    m_fonts[aId] = {CGdiObjectT<HFONT>(CreateFontIndirectW(&font)), aSize};
}

const SkinFont& CPaintManagerUI::GetFont(int aId) {
    if (!m_fonts.count(aId))
        AddFont(aId, kPlainFace, kPlainSize, false);
    return m_fonts[aId];
}

int CPaintManagerUI::MeasureText(const CSkinString& aText, int aFont) {
    const CMemoryDc dc(CreateCompatibleDC(nullptr));
    SelectObject(dc.Get(), GetFont(aFont).handle.Get());
    RECT needed = {};
    DrawTextW(dc.Get(), aText, -1, &needed, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    return Width(needed);
}

const CSkinBitmap* CPaintManagerUI::GetBitmap(const std::wstring& aFile) {
    if (aFile.empty())
        return nullptr;
    const auto [entry, isNew] = m_bitmaps.try_emplace(aFile);
    if (isNew)
        entry->second = CSkinBitmap::DecodePng(ReadResource(aFile).value_or(""));
    return entry->second.get();
}

void CPaintManagerUI::StartTimer(CControlUI* aControl, int aMilliseconds) {
    const auto id = reinterpret_cast<UINT_PTR>(aControl);
    m_timers.insert(id);
    SetTimer(m_window, id, aMilliseconds, nullptr);
}

void CPaintManagerUI::SendNotify(const Notification& aNotification) const {
    if (m_listener)
        m_listener->Notify(aNotification);
}

void CPaintManagerUI::Invalidate(const RECT& aArea) const {
    InvalidateRect(m_window, &aArea, FALSE);
}

void CPaintManagerUI::NeedLayout() {
    m_needsLayout = true;
    InvalidateRect(m_window, nullptr, FALSE);
}

void CPaintManagerUI::Forget(CControlUI* aControl) {
    if (m_hot == aControl)
        m_hot = nullptr;
    if (m_pressed == aControl)
        m_pressed = nullptr;
    if (const auto id = reinterpret_cast<UINT_PTR>(aControl); m_timers.erase(id))
        KillTimer(m_window, id);
}

void CPaintManagerUI::OnPaint() {
    UpdateLayout();
    PAINTSTRUCT paint;
    if (const HDC dc = BeginPaint(m_window, &paint)) {
        Paint(dc, paint.rcPaint);
        EndPaint(m_window, &paint);
    }
}

void CPaintManagerUI::Paint(HDC aDc, const RECT& aArea) {
    const auto buffer = CSkinBitmap::Create({Width(aArea), Height(aArea)});
    if (!buffer)
        return;
    SetViewportOrgEx(buffer->GetDc(), -aArea.left, -aArea.top, nullptr);
    CCanvas canvas(buffer->GetDc(), *this);
    m_root->Paint(canvas);
    BitBlt(aDc, aArea.left, aArea.top, Width(aArea), Height(aArea), buffer->GetDc(), aArea.left, aArea.top,
           SRCCOPY);
}

void CPaintManagerUI::OnMouse(MouseAction aAction, POINT aPoint) {
    CControlUI* under = FindMouseTarget(aPoint);
    Switch(m_hot, !m_pressed || m_pressed == under ? under : nullptr);
    if (m_hot && aAction == MouseAction::Move) {
        TRACKMOUSEEVENT tracking = {sizeof(tracking), TME_LEAVE, m_window, 0};
        TrackMouseEvent(&tracking);
    }

    if (aAction == MouseAction::Press && under && under->IsEnabled()) {
        SetCapture(m_window);
        Switch(m_pressed, under);
    }
    CControlUI* target = m_pressed;
    if (aAction == MouseAction::Release) {
        Switch(m_pressed, nullptr);
        if (GetCapture() == m_window)
            ReleaseCapture();
    }
    if (target)
        target->OnMouse(aAction, aPoint);
}

void CPaintManagerUI::OnWheel(int aDelta, POINT aScreenPoint) {
    UpdateLayout();
    POINT point = aScreenPoint;
    ScreenToClient(m_window, &point);
    if (CControlUI* target = m_root->FindWheelTarget(point))
        target->OnWheel(aDelta);
}

bool CPaintManagerUI::OnTimer(UINT_PTR aId) {
    if (!m_timers.erase(aId))
        return false;
    KillTimer(m_window, aId);
    reinterpret_cast<CControlUI*>(aId)->OnTimer();
    return true;
}

CControlUI* CPaintManagerUI::FindMouseTarget(POINT aPoint) {
    UpdateLayout();
    return m_root->FindMouseTarget(aPoint);
}
