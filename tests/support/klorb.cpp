#include "tests/support/klorb.h"

#include "SkinKit/dialogbuilder.h"
#include "SkinKit/paintmanager.h"
#include "Tesmor/text.h"
#include "tests/support/mouse.h"

#include <shlobj.h>
#include <winternl.h>

namespace test {
namespace {

constexpr char kServedFolder[] = "www";

int Count(std::string_view aText, std::string_view aPart) {
    int count = 0;
    for (size_t at = 0; (at = aText.find(aPart, at)) != std::string_view::npos; at += aPart.size())
        ++count;
    return count;
}

// Lays the program's own layout out once more, as the window shows it when the control is on view.
RECT LocateControl(const std::string& aFolder, const wchar_t* aLayout, const wchar_t* aControl,
                   RECT aClient) {
    CPaintManagerUI::SetResourcePath(AnsiToWide(aFolder) + L'\\');
    CPaintManagerUI::SetResourceZip(L"skin.zip");
    CPaintManagerUI::SetSkinFolder(L"skin\\");
    const std::unique_ptr<CContainerUI> root(CDialogBuilder().Create(aLayout));
    REQUIRE(root);
    CControlUI* const control = root->FindSubControl(aControl);
    REQUIRE(control);
    for (CControlUI* shown = control; shown; shown = shown->GetParent())
        shown->SetVisible(true);
    root->SetPos(aClient);
    return control->GetPos();
}

// That of the window's process, with its quotes, which the host's process list does not show.
std::string ReadCommandLine(HWND aWindow) {
    DWORD id = 0;
    GetWindowThreadProcessId(aWindow, &id);
    const CKernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
    const auto read = [&](const void* aFrom, void* aTo, size_t aSize) {
        REQUIRE(ReadProcessMemory(process.Get(), aFrom, aTo, aSize, nullptr));
    };
    PROCESS_BASIC_INFORMATION basic = {};
    REQUIRE(NtQueryInformationProcess(process.Get(), ProcessBasicInformation, &basic, sizeof(basic),
                                      nullptr) == 0);
    PEB environment = {};
    read(basic.PebBaseAddress, &environment, sizeof(environment));
    RTL_USER_PROCESS_PARAMETERS parameters = {};
    read(environment.ProcessParameters, &parameters, sizeof(parameters));
    std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    read(parameters.CommandLine.Buffer, line.data(), line.size() * sizeof(wchar_t));
    return WideToAnsi(line);
}

} // namespace

CStandIns::CStandIns(const std::string& aDirectives)
    : m_nginx("rm -rf www nginx-" + std::to_string(kPort) + "; nginx.sh " + std::to_string(kPort) + " " +
                  kServedFolder + " '" + aDirectives + "'",
              kPort) {
    Serve(kSettingsPath, LoopbackSettings());
    Serve(kAddressPath, R"({"clientIp": "203.0.113.7", "dataBlock": {"region": "中国|上海|电信"}})");
}

std::string CStandIns::Serve(const std::string& aPath, std::string_view aContent) {
    WriteFile(kServedFolder + aPath, aContent);
    return std::string("http://") + kHost + aPath;
}

void CStandIns::Offer(const std::string& aVersion, const std::string& aNotes, const std::string& aUrl) {
    Serve(kSettingsPath,
          LoopbackSettings() + "version=" + aVersion + "\r\nrerolve=" + aNotes + "\r\nurl=" + aUrl + "\r\n");
}

bool CStandIns::WasAskedFor(const std::string& aPath) const {
    return Contains(ReadFile("nginx-" + std::to_string(kPort) + "/access.log"), "GET " + aPath + " ");
}

std::string LoopbackSettings(const std::string& aPrefix) {
    std::string settings = "[KLORB_CH]\r\n";
    int number = 0;
    for (const char* key :
         {"cncDomain1", "cncDomain2", "ctcDomain1", "ctcDomain2", "cmcDomain1", "cmcDomain2"})
        settings += key + ("=" + aPrefix) + std::to_string(++number) + "\r\n";
    return settings;
}

std::string UserFile(const std::string& aName) {
    char appData[MAX_PATH] = {};
    REQUIRE(SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData)));
    return appData + ("\\Talvex\\KLORB\\" + aName);
}

void ClearUserFiles() {
    RunOnHost(R"(rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Talvex)");
    REQUIRE_FALSE(FileExists(UserFile(".")));
}

void SetServiceHosts(const std::string& aTrueIp, const std::string& aDownload, const std::string& aFolder) {
    WriteFile(aFolder + "/conf/setup.cfg",
              "[Hosts]\r\ntrueip=" + aTrueIp + "\r\ndownload=" + aDownload + "\r\n");
}

void SetSkinEntry(const std::string& aEntry, std::string_view aContent, const std::string& aFolder) {
    const std::string archive = "'" + aFolder + "/skin.zip'";
    RunOnHost("rm -rf unpacked && python3 -m zipfile -e " + archive + " unpacked");
    WriteFile("unpacked/" + aEntry, aContent);
    RunOnHost("python3 -m zipfile -c " + archive + " unpacked/*");
}

void SetEchoCount(int aCount, const std::string& aFolder) {
    SetSkinEntry(
        "klorb/data/svrdata",
        R"(<SvrDetect><ICMP lost="1" deley="1500" times=")" + std::to_string(aCount) + R"("/></SvrDetect>)",
        aFolder);
}

CKlorb::CKlorb(const std::string& aFolder) : m_folder(FullPath(aFolder)) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION started = {};
    REQUIRE(CreateProcessA((m_folder + "\\KLORB.exe").c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                           nullptr, &startup, &started));
    const CKernelHandle thread(started.hThread);
    m_process.Reset(started.hProcess);
    m_id = started.dwProcessId;
}

CKlorb::~CKlorb() {
    TerminateProcess(m_process.Get(), 1);
    WaitForSingleObject(m_process.Get(), kPatience.count());
    // The next process may get the same id, and would add to this log.
    const std::string log = m_folder + "\\KLORB_" + std::to_string(m_id);
    MoveFileA((log + ".vtx").c_str(), (log + "_" + std::to_string(GetTickCount()) + ".vtx").c_str());
}

HWND CKlorb::GetWindow(const wchar_t* aClass) const {
    for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, aClass, nullptr));) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == m_id && IsWindowVisible(window))
            return window;
    }
    return nullptr;
}

HWND CKlorb::AwaitWindow(const wchar_t* aClass) const {
    INFO("waiting for the window ", WideToUtf8(aClass));
    HWND window = nullptr;
    REQUIRE(PumpUntil([&] { return (window = GetWindow(aClass)) || HasEnded(); }));
    REQUIRE(window);
    return window;
}

void CKlorb::Click(const wchar_t* aControl) const {
    ClickIn(MainWindow(), L"skin.xml", aControl);
}

void CKlorb::AnswerOffer(const wchar_t* aControl) const {
    ClickIn(AwaitOffer(), L"update.xml", aControl);
    REQUIRE(PumpUntil([&] { return !IsOffering(); }));
}

void CKlorb::Start() const {
    AwaitLog("ready to start");
    Click(L"start_detect");
}

std::string CKlorb::Log() const {
    return ReadFile(m_folder + "\\KLORB_" + std::to_string(m_id) + ".vtx");
}

void CKlorb::AwaitLog(std::string_view aText, int aTimes, std::chrono::milliseconds aLimit) const {
    INFO("waiting for the log line ", aText);
    const auto logged = [&] { return Count(Log(), aText) >= aTimes; };
    // Reading the log takes time that the program's processor check would count, so it is done seldom.
    REQUIRE(PumpUntil([&] { return logged() || WaitForSingleObject(GetProcess(), 100) == WAIT_OBJECT_0; },
                      aLimit));
    REQUIRE(logged());
}

int CKlorb::GetRowState(int aType) const {
    const std::string log = Log();
    const std::string line = "[type = " + std::to_string(aType) + ", state = ";
    const size_t at = log.rfind(line);
    return at == std::string::npos ? 0 : log[at + line.size()] - '0';
}

bool CKlorb::HasEnded() const {
    return WaitForSingleObject(m_process.Get(), 0) == WAIT_OBJECT_0;
}

DWORD CKlorb::AwaitExit() const {
    REQUIRE(PumpUntil([&] { return HasEnded(); }));
    DWORD status = 0;
    REQUIRE(GetExitCodeProcess(m_process.Get(), &status));
    return status;
}

DWORD CKlorb::Close() const {
    Click(L"closebtn");
    return AwaitExit();
}

void CKlorb::ClickIn(HWND aWindow, const wchar_t* aLayout, const wchar_t* aControl) const {
    RECT client = {};
    REQUIRE(GetClientRect(aWindow, &client));
    const POINT point = CenterOf(LocateControl(m_folder, aLayout, aControl, client));
    // The system would send a real click elsewhere if either failed.
    REQUIRE(IsWindowEnabled(aWindow));
    REQUIRE(HitTest(aWindow, point) == HTCLIENT);
    for (const UINT message : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP})
        REQUIRE(PostMessageW(aWindow, message, 0, MAKELPARAM(point.x, point.y)));
}

std::string AwaitExplorer() {
    HWND window = nullptr;
    REQUIRE(PumpUntil([&] { return (window = FindWindowW(L"ExplorerWClass", nullptr)) != nullptr; }));
    const std::string line = ReadCommandLine(window);
    PostMessageW(window, WM_CLOSE, 0, 0);
    REQUIRE(PumpUntil([&] { return !IsWindow(window); }));
    return line;
}

} // namespace test
