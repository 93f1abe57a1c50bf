#include "Ravlin/proxy/browserproxysetting.h"

#include "Ravlin/proxy/browserformats.h"
#include "Ravlin/proxy/httpfile.h"
#include "Ravlin/proxy/mozillaprofile.h"
#include "Ravlin/proxy/registryreader.h"
#include "Tesmor/datapackage.h"
#include "Tesmor/log.h"
#include "Tesmor/smartpointer.h"

namespace {

constexpr char kInternetSettings[] = R"(Software\Microsoft\Windows\CurrentVersion\Internet Settings)";
constexpr char kConnections[] = R"(Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections)";
constexpr DWORD kMaxValueSize = 1024;

} // namespace

// Reads "prefs.js" into the settings. A file that can't be read leaves them alone.
class CWin32BrowserProxySetting::CNetscapePrefGet final : private IHttpClientSink {
public:
    explicit CNetscapePrefGet(ProxySettings& aSettings) : m_settings(aSettings) {}

    void Initialize(const std::string& inPathName) {
        LOG_ASSERT_RETURN(!inPathName.empty(), void());
        const CSmartPointerT<CHttpFile> file(new CHttpFile);
        if (!file->Init(inPathName))
            return;
        int deliverAtOnce = 1;
        file->SetOption(HTTP_OPT_FILE_SYNC, &deliverAtOnce);
        file->Disconnect(file->AsyncOpen(this));
    }

private:
    void OnConnect(int /*aResult*/, ITransport* /*aFile*/) override {}
    void OnSend(ITransport* /*aFile*/) override {}
    void OnDisconnect(int /*aReason*/, ITransport* /*aFile*/) override {}

    void OnReceive(CDataPackage& aData, ITransport* /*aFile*/) override {
        m_settings = ParseMozillaPrefs(aData.FlattenPackage());
    }

    ProxySettings& m_settings;
};

int CWin32BrowserProxySetting::GetProxySetting(ProxySettings& aSettings) {
    m_settings = {};
    const bool collected = CollectSettings();
    aSettings = collected ? m_settings : ProxySettings();
    return collected;
}

bool CWin32BrowserProxySetting::CollectSettings() {
    const BrowserType browser = GetDefaultBrowser();
    if (browser == BROWSER_NONE)
        return false;
    if (browser != BROWSER_IE)
        GetNetscapeSetting(browser);
    m_settings.browser = browser;
    if (!m_settings.manual.empty() || !m_settings.wpadUrl.empty() || !m_settings.autoConfigUrl.empty())
        return true;

    const bool collected = GetIESetting();
    GetIEWpadSetting();
    return collected;
}

BrowserType CWin32BrowserProxySetting::GetDefaultBrowser() {
    const CRegistryReader key(HKEY_CLASSES_ROOT, R"(http\shell\open\command)");
    if (!key.IsOpen()) {
        LOG_TRACE(LOG_ERROR, "CWin32BrowserProxySetting::GetDefaultBrowser, RegOpenKeyEx");
        return BROWSER_NONE;
    }
    const auto command = key.ReadText(nullptr, MAX_PATH);
    if (!command) {
        LOG_TRACE(LOG_ERROR, "CWin32BrowserProxySetting::GetDefaultBrowser, RegQueryValueEx1");
        return BROWSER_NONE;
    }
    const auto browser = RecognizeBrowser(*command);
    if (!browser)
        LOG_TRACE(LOG_ERROR, "CWin32BrowserProxySetting::GetDefaultBrowser, str=" << *command);
    return browser.value_or(BROWSER_IE);
}

bool CWin32BrowserProxySetting::GetIESetting() {
    LOG_TRACE(LOG_INFO, "CWin32BrowserProxySetting::GetIESetting");
    const CRegistryReader key(HKEY_CURRENT_USER, kInternetSettings);
    if (!key.IsOpen()) {
        LOG_TRACE(LOG_ERROR, "CWin32BrowserProxySetting::GetIESetting, RegOpenKeyEx");
        return false;
    }

    if (key.ReadNumber("ProxyEnable").value_or(0) == 0) {
        LOG_TRACE(LOG_WARN, "CWin32BrowserProxySetting::GetIESetting, proxy disable");
    } else if (const auto server = key.ReadText("ProxyServer", kMaxValueSize)) {
        m_settings.manual = ProxyServerToManualList(*server);
        m_settings.bypass = key.ReadText("ProxyOverride", kMaxValueSize).value_or(m_settings.bypass);
    }
    m_settings.autoConfigUrl = key.ReadText("AutoConfigURL", kMaxValueSize).value_or("");

    LOG_TRACE(LOG_INFO, "IE Setting, manual=" << m_settings.manual << ", auto config="
                                              << m_settings.autoConfigUrl << ", pass=" << m_settings.bypass);
    return true;
}

void CWin32BrowserProxySetting::GetIEWpadSetting() {
    LOG_TRACE(LOG_INFO, "CWin32BrowserProxySetting::GetIEWpadSetting");
    const CRegistryReader key(HKEY_CURRENT_USER, kConnections);
    if (!key.IsOpen()) {
        LOG_TRACE(LOG_ERROR, "CWin32BrowserProxySetting::GetIEWpadSetting, RegOpenKeyEx");
        return;
    }
    const auto bytes = key.ReadBytes("DefaultConnectionSettings", kMaxValueSize);
    if (!bytes) {
        LOG_TRACE(LOG_ERROR, "CWin32BrowserProxySetting::GetIEWpadSetting, RegQueryValueEx1");
        return;
    }
    const auto url = ParseConnectionSettings(*bytes);
    if (!url) {
        LOG_TRACE(LOG_ERROR, "CWin32BrowserProxySetting::GetIEWpadSetting, wrong setting.");
        return;
    }
    m_settings.wpadUrl = *url;
    LOG_TRACE(LOG_INFO, "proxy setting, wpad=" << m_settings.wpadUrl);
}

void CWin32BrowserProxySetting::GetNetscapeSetting(BrowserType aBrowser) {
    if (const auto path = CMozillaProfile(aBrowser).GetPrefsFilePath())
        CNetscapePrefGet(m_settings).Initialize(*path);
}
