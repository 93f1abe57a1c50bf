#pragma once

#include "Ravlin/message/httpapi.h"
#include "Tesmor/smartpointer.h"
#include "app/update/settings.h"

#include <string>

// What the updater tells the window. All but the first call at start-up come from inside the downloader's
// callback, where no message loop may run: whatever runs one must be posted.
class IUpdateView {
public:
    virtual void SetServerEntries(const ServerEntries& aServers) = 0;

    // Fresh settings have arrived and their servers have been set.
    virtual void OnSettingsDownloaded() = 0;

    // They name another version than the program's own.
    virtual void OnUpdateOffered() = 0;

    virtual void OnPackageDownloaded() = 0;

protected:
    ~IUpdateView() = default;
};

// Keeps klorb.ini in the user's folder up to date, and downloads the package that it offers into the same
// folder. A file is replaced only by a complete download, and klorb.ini only by a settings file. The package
// is shown, never started.
// Lives on Ravlin's main thread. The view is borrowed.
class txUpdate final : public IHttpGetFileSink {
public:
    explicit txUpdate(IUpdateView& aView);
    ~txUpdate();

    // The program's file version, such as "1.0.0.9"; empty without a version resource.
    std::wstring GetLocalVersion() const { return m_strLocalVersion; }
    std::wstring GetNewVersion() const { return m_strNewVersion; }
    std::wstring GetReleaseNotes() const { return m_strReleaseNotes; }

    // Gives the view the servers of the saved settings.
    void ParseLocalConfig();

    // Starts the download of the settings. Answers 1 when it has begun.
    int CheckUpdate();

    // Starts the download of the offered package, if the offer names one.
    void DownloadPackage();

    // Abandons a running download, and deletes what it had saved. No callback follows.
    void Stop();

    // Shows the package in the file explorer. May run a message loop.
    void OpenPackageFolder() const;

    void OnDownloadResult(int aResult, IHttpGetFile* aFile) override;
    void OnDownloadProgress(unsigned char /*aPercent*/, IHttpGetFile* /*aFile*/) override {}

private:
    std::string GetSettingsPath() const { return m_strFolder + kSettingsFileName; }
    bool Download(const std::string& aUrl, const std::string& aPath);
    void ParseDownloadConfig();

    IUpdateView& m_view;
    CSmartPointerT<IHttpGetFile> m_pHttpGetFile;
    std::string m_strPackUrl;
    std::string m_strConfigUrl;
    // The paths are in the system's code page, as the downloader wants them.
    std::string m_strPackPath;
    std::string m_strFolder;
    std::wstring m_strNewVersion;
    std::wstring m_strLocalVersion;
    std::wstring m_strReleaseNotes;
};
