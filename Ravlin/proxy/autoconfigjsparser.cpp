#include "Ravlin/proxy/autoconfigjsparser.h"

#include "Ravlin/message/httputil.h"
#include "Ravlin/proxy/pacprelude.h"
#include "Tesmor/com.h"
#include "Tesmor/log.h"
#include "Tesmor/text.h"

#include <utility>

namespace {

void SetText(CVariant& aVariant, const char* aText) {
    aVariant.vt = VT_BSTR;
    aVariant.bstrVal = MakeBstr(AnsiToWide(aText)).Detach();
}

} // namespace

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

    if (const HRESULT hr = m_host->ParseScript(MakePacPrelude(m_localAddress).c_str()); FAILED(hr)) {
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
    // All of it, by its length: a NUL in the middle ends nothing. UTF-8 maps no character to another that
    // merely looks like it.
    if (answer.vt == VT_BSTR && answer.bstrVal)
        aResult = WideToUtf8(std::wstring_view(answer.bstrVal, SysStringLen(answer.bstrVal)));
    return 0;
}
