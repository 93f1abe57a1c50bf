#pragma once

#include "Tesmor/handle.h"
#include "tests/support/host.h"

#include <string>

// Drives the real KLORB.exe from outside, as a user would: through its windows, its files and its log.
// A folder is one that holds the program, relative to the scratch folder and with forward slashes.
namespace test {

// The download server and the public-address service: nginx, serving the folder "www".
// The public address is in the Telecom network, and klorb.ini holds LoopbackSettings.
class CStandIns {
public:
    static constexpr int kPort = 8480;
    static constexpr char kHost[] = "127.0.0.1:8480";
    static constexpr char kSettingsPath[] = "/download/klorb/klorb.ini";
    static constexpr char kAddressPath[] = "/talvex/api/v1/trueip";

    // The directives go into nginx's server block, and may hold no single quote.
    explicit CStandIns(const std::string& aDirectives = {});

    // Serves the content under a path that begins with a slash, and gives its URL.
    std::string Serve(const std::string& aPath, std::string_view aContent);

    // Makes klorb.ini offer a version.
    void Offer(const std::string& aVersion, const std::string& aNotes, const std::string& aUrl);

    // Whether a request for the path has been answered.
    bool WasAskedFor(const std::string& aPath) const;

private:
    CPeer m_nginx;
};

// A klorb.ini with no offer whose servers CNC1, CNC2, CTC1, CTC2, CMC1, CMC2 are aPrefix + "1" to "6".
std::string LoopbackSettings(const std::string& aPrefix = "127.0.1.");

// The full path of a file in the user's KLORB folder.
std::string UserFile(const std::string& aName);

// Removes all files from that folder.
void ClearUserFiles();

// Writes the program's conf\setup.cfg.
void SetServiceHosts(const std::string& aTrueIp = CStandIns::kHost,
                     const std::string& aDownload = CStandIns::kHost, const std::string& aFolder = ".");

// Replaces a file inside skin.zip.
void SetSkinEntry(const std::string& aEntry, std::string_view aContent, const std::string& aFolder = ".");

// Sets the echoes per server, half a second each, and a delay limit that a loaded machine can meet.
void SetEchoCount(int aCount, const std::string& aFolder = ".");

// The fixture of a first start: no saved settings, and the program in the scratch folder set to the
// stand-ins.
struct Deployment {
    Deployment() {
        ClearUserFiles();
        SetServiceHosts();
    }

    CStandIns services;
};

// A running KLORB.exe, which is killed if it outlives this object. Each wait fails the test in the end.
class CKlorb {
public:
    static constexpr char kRunFinished[] = "run finished";
    static constexpr char kRunCancelled[] = "run cancelled";
    static constexpr char kDownloadFailed[] = "download update failed!";

    explicit CKlorb(const std::string& aFolder = ".");
    ~CKlorb();

    HANDLE GetProcess() const { return m_process.Get(); }

    // Its visible window of that class, or null.
    HWND GetWindow(const wchar_t* aClass) const;
    HWND AwaitWindow(const wchar_t* aClass) const;
    HWND MainWindow() const { return AwaitWindow(L"KLORB.MainWindow"); }
    HWND AwaitOffer() const { return AwaitWindow(L"UpdateFrameUI"); }
    bool IsOffering() const { return GetWindow(L"UpdateFrameUI") != nullptr; }

    // Clicks a control of the main window, or of the update offer, by its name in the layout.
    void Click(const wchar_t* aControl) const;
    void AnswerOffer(const wchar_t* aControl) const;

    // Waits until the start button is enabled, and clicks it.
    void Start() const;

    std::string Log() const;

    // Waits until the log holds the text that many times.
    void AwaitLog(std::string_view aText, int aTimes = 1,
                  std::chrono::milliseconds aLimit = 3 * kPatience) const;

    // Waits until the check of a DetectType has begun for the first time.
    void AwaitCheck(int aType) const {
        AwaitLog("DetectState = 0, m_pCurrnetHandler = " + std::to_string(aType) + "]");
    }

    // The state that the row of a DetectType was last given: 1 passed, 2 warning, 3 not passed; else 0.
    int GetRowState(int aType) const;

    bool HasEnded() const;

    // Gives the exit status.
    DWORD AwaitExit() const;

    // Clicks the close button, and gives the exit status.
    DWORD Close() const;

private:
    void ClickIn(HWND aWindow, const wchar_t* aLayout, const wchar_t* aControl) const;

    const std::string m_folder;
    CKernelHandle m_process;
    DWORD m_id = 0;
};

// Waits for a file explorer that was told to select a file, closes it, and gives its command line.
std::string AwaitExplorer();

} // namespace test
