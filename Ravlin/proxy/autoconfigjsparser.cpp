#include "Ravlin/proxy/autoconfigjsparser.h"

#include "Ravlin/message/httputil.h"
#include "Ravlin/proxy/pacprelude.h"
#include "Ravlin/transport/tpmgr.h"
#include "Tesmor/com.h"
#include "Tesmor/log.h"
#include "Tesmor/mutex.h"
#include "Tesmor/smartpointer.h"
#include "Tesmor/text.h"

#include <process.h>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

namespace {

std::string GetLocalIpAddress() {
    std::vector<CStringWrapper> addresses;
    CTPMgr::Instance()->GetLocalIPList(addresses);
    return addresses.empty() ? "127.0.0.1" : addresses.front();
}

// What the caller of RunPacScript and the thread that runs the script share.
class CPacRun final : public CReferenceControlT<CMutexWrapper> {
public:
    CPacRun(const std::string& aScript, const std::string& aUrl, const std::string& aHost)
        : script(aScript), url(aUrl), host(aHost), done(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

    const std::string script;
    const std::string url;
    const std::string host;
    const CKernelHandle done;
    // Written before done is set.
    PacScriptAnswer answer;

    // The parser whose script runs, while it runs.
    CMutexWrapper lock;
    CAutoConfigJSParser* running = nullptr;
};

unsigned __stdcall RunOnOwnThread(void* aRun) {
    const auto run = CSmartPointerT<CPacRun>::Adopt(static_cast<CPacRun*>(aRun));
    PacScriptAnswer answer;
    {
        CAutoConfigJSParser parser;
        {
            CMutexGuardT guard(run->lock);
            run->running = &parser;
        }
        answer.outcome = PacScriptAnswer::NOT_LOADED;
        if (parser.Init() == 0 && parser.SetPacScript(run->script.c_str()) == 0) {
            const bool answered =
                parser.FindProxyFromURL(answer.result, run->url.c_str(), run->host.c_str()) == 0;
            answer.outcome = answered ? PacScriptAnswer::ANSWERED : PacScriptAnswer::FAILED;
        }
        CMutexGuardT guard(run->lock);
        run->running = nullptr;
    }
    run->answer = std::move(answer);
    SetEvent(run->done.Get());
    return 0;
}

void SetText(CVariant& aVariant, const char* aText) {
    aVariant.vt = VT_BSTR;
    aVariant.bstrVal = MakeBstr(AnsiToWide(aText)).Detach();
}

} // namespace

PacScriptAnswer RunPacScript(const std::string& aScript, const std::string& aUrl, const std::string& aHost) {
    const CSmartPointerT<CPacRun> run(new CPacRun(aScript, aUrl, aHost));
    if (!run->done)
        return {};
    // The thread takes a reference of its own, which it releases when it ends.
    run->AddReference();
    const CKernelHandle thread(
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RunOnOwnThread, run.Get(), 0, nullptr)));
    if (!thread) {
        const int error = errno;
        LOG_TRACE(LOG_ERROR, "RunPacScript, _beginthreadex() failed! errno=" << error);
        run->ReleaseReference();
        return {};
    }
    if (WaitForSingleObject(run->done.Get(), kPacScriptTimeLimitMs) == WAIT_OBJECT_0)
        return run->answer;

    LOG_TRACE(LOG_WARN, "RunPacScript, the script ran too long and was interrupted, url=" << aUrl);
    CMutexGuardT guard(run->lock);
    if (run->running)
        run->running->Interrupt();
    return {};
}

CAutoConfigJSParser::~CAutoConfigJSParser() {
    if (m_host)
        m_host->Close();
}

int CAutoConfigJSParser::Init() {
    if (std::exchange(m_created, true))
        return 0;
    const CComPtrT<CJScriptHost> host(new CJScriptHost);
    if (FAILED(host->CreateJScriptEngine()))
        return -1;
    m_host = host;
    return 0;
}

int CAutoConfigJSParser::SetPacScript(const char* aScript) {
    if (!aScript || !m_host)
        return -1;
    if (m_loaded)
        return 0;

    if (const HRESULT hr = m_host->ParseScript(MakePacPrelude(GetLocalIpAddress()).c_str()); FAILED(hr)) {
        LOG_TRACE(LOG_INFO, "CAutoConfigJSParser::SetPacScript,can't parse function, hr=" << hr);
        return -1;
    }
    if (const HRESULT hr = m_host->ParseScript(aScript); FAILED(hr)) {
        LOG_TRACE(LOG_INFO, "CAutoConfigJSParser::SetPacScript,can't parse script, hr=" << hr);
        return -1;
    }
    if (const HRESULT hr = m_host->RunScript(); FAILED(hr)) {
        LOG_TRACE(LOG_INFO, "CAutoConfigJSParser::SetPacScript,can't run script, hr=" << hr);
        return -1;
    }
    m_loaded = true;
    return 0;
}

void CAutoConfigJSParser::Interrupt() {
    if (m_host)
        m_host->Interrupt();
}

int CAutoConfigJSParser::FindProxyFromURL(std::string& aResult, const char* aUrl, const char* aHost) {
    aResult.clear();
    if (!m_host)
        return -1;

    // Dispatch arguments are stored last to first.
    CVariant arguments[2];
    SetText(arguments[0], aHost);
    SetText(arguments[1], aUrl);
    DISPPARAMS call{arguments, nullptr, 2, 0};
    CVariant answer;
    if (const HRESULT hr = m_host->CallFunction(&call, &answer); FAILED(hr)) {
        LOG_TRACE(LOG_ERROR, "CAutoConfigJSParser::FindProxyFromURL, CallFunction() failed!  hr="
                                 << hr << " url=" << aUrl << " host=" << aHost);
        return -1;
    }
    const std::unique_ptr<char[]> text(answer.vt == VT_BSTR ? WideToChar(answer.bstrVal) : nullptr);
    if (text)
        aResult = text.get();
    return 0;
}
