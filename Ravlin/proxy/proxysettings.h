#pragma once

#include <string>

enum BrowserType {
    // Also stands for every browser that is not listed here.
    BROWSER_IE = 0,
    BROWSER_NETSCAPE4 = 1,
    BROWSER_NETSCAPE6 = 2,
    BROWSER_FIREFOX = 3,
    BROWSER_NONE = 4,
};

// The proxy configuration that the user's default browser would use.
struct ProxySettings {
    std::string wpadUrl;
    std::string autoConfigUrl;
    // Entries of the form scheme=host:port, separated by semicolons.
    std::string manual;
    // The destinations that the manual entries do not apply to.
    std::string bypass;
    // Decides the rules by which the bypass list is matched.
    BrowserType browser = BROWSER_NONE;
};
