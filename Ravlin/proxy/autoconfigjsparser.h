#pragma once

#include "Ravlin/proxy/jscripthost.h"
#include "Tesmor/handle.h"

#include <string>
#include <utility>

// Evaluates a PAC script in an engine of its own, which ends with this object. Made on the stack for one
// question. Each call answers 0 or -1. The URL, the host and the script are in the ANSI code page, the
// script's result in UTF-8, all of it, NULs included.
class CAutoConfigJSParser {
public:
    // The script's myIP is the computer's first address.
    CAutoConfigJSParser();
    explicit CAutoConfigJSParser(std::string aLocalAddress) : m_localAddress(std::move(aLocalAddress)) {}
    CAutoConfigJSParser(const CAutoConfigJSParser&) = delete;
    CAutoConfigJSParser& operator=(const CAutoConfigJSParser&) = delete;
    ~CAutoConfigJSParser();

    // Creates the engine. Only the first call tries to, and only that one can fail.
    int Init();

    // Loads the standard PAC functions and then the script. Once a script is loaded, others are ignored.
    int SetPacScript(const char* aScript);

    // The result is empty when the script answers with something other than a string.
    int FindProxyFromURL(std::string& aResult, const char* aUrl, const char* aHost);

private:
    const std::string m_localAddress;
    CComPtrT<CJScriptHost> m_host;
    bool m_created = false;
    bool m_loaded = false;
};
