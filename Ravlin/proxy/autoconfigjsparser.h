#pragma once

#include "Ravlin/proxy/jscripthost.h"
#include "Tesmor/handle.h"

#include <string>

// Evaluates a PAC script in an engine of its own, which ends with this object. Made on the stack for one
// question. Each call answers 0 or -1, and texts are in the ANSI code page.
class CAutoConfigJSParser {
public:
    CAutoConfigJSParser() = default;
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
    CComPtrT<CJScriptHost> m_host;
    bool m_created = false;
    bool m_loaded = false;
};
