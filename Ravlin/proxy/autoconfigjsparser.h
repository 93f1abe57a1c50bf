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

    // Stops the script that runs in this parser's engine, from any thread.
    void Interrupt();

private:
    CComPtrT<CJScriptHost> m_host;
    bool m_created = false;
    bool m_loaded = false;
};

struct PacScriptAnswer {
    enum Outcome {
        ANSWERED,
        // The engine could not be made, or the script could not be loaded.
        NOT_LOADED,
        // The call failed, or the script did not answer in time.
        FAILED,
    };
    Outcome outcome = FAILED;
    std::string result;
};

// Evaluates the script for one destination in a parser of its own, on a thread of its own, and waits at most
// kPacScriptTimeLimit for it. A script that has not answered by then is interrupted through its engine and
// counts as one that failed; its thread is left to end by itself, with all that it uses, so the script may
// never return. Any thread may call this.
constexpr DWORD kPacScriptTimeLimitMs = 5000;
PacScriptAnswer RunPacScript(const std::string& aScript, const std::string& aUrl, const std::string& aHost);
