#pragma once

#include "Ravlin/proxy/proxysettings.h"

class IBrowserProxySetting {
public:
    // Answers 1, or 0 with the settings empty.
    virtual int GetProxySetting(ProxySettings& aSettings) = 0;
    virtual ~IBrowserProxySetting() = default;
};

// Reads the settings of the user's default browser, and those of Internet Explorer when that browser names no
// proxy. It writes nothing. The calling thread must have a timer queue.
class CWin32BrowserProxySetting final : public IBrowserProxySetting {
public:
    int GetProxySetting(ProxySettings& aSettings) override;

private:
    class CNetscapePrefGet;

    bool CollectSettings();
    BrowserType GetDefaultBrowser();
    bool GetIESetting();
    void GetIEWpadSetting();
    void GetNetscapeSetting(BrowserType aBrowser);

    ProxySettings m_settings;
};
