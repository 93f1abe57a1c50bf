#pragma once

#include "Ravlin/proxy/jscripthost.h"
#include "Tesmor/handle.h"

#include <string>
#include <utility>

// Evaluates a PAC script in an engine of its own, which ends with this object. Made on the stack for one
// question. Each call answers 0 or -1, and texts are in the ANSI code page.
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

struct PacScriptAnswer {
    enum Outcome {
        ANSWERED,
        // The engine could not be made, or the script could not be loaded.
        NOT_LOADED,
        // The call failed.
        FAILED,
        // The script ran past its time or its memory, and was ended.
        OVERRAN,
    };
    Outcome outcome = FAILED;
    std::string result;
};

// Evaluates the script for one destination in a process of its own, the evaluator that lies beside this
// library, and waits at most kPacScriptTimeLimitMs for it. The process may commit kPacScriptMemoryLimit
// bytes: a job holds it there where the system enforces that, and the caller ends it otherwise. A script that
// runs longer or takes more is ended with its process before this returns, which leaves nothing of it
// running, and the program's own memory does not grow by what the script takes. Any thread may call this.
constexpr DWORD kPacScriptTimeLimitMs = 5000;
constexpr size_t kPacScriptMemoryLimit = 64 << 20;
// A process that came this close to its limit was most likely stopped by it.
constexpr size_t kPacScriptMemorySlack = 1 << 20;
PacScriptAnswer RunPacScript(const std::string& aScript, const std::string& aUrl, const std::string& aHost);
