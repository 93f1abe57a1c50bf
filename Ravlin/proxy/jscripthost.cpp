#include "Ravlin/proxy/jscripthost.h"

#include "Ravlin/message/httputil.h"
#include "Tesmor/com.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"
#include "Tesmor/text.h"
#include "Tesmor/util.h"

#include <objsafe.h>

#include <memory>

namespace {

constexpr CLSID kJScriptClass = {
    0xF414C260, 0x6AC0, 0x11CF, {0xB6, 0xD1, 0x00, 0xAA, 0x00, 0xBB, 0xBB, 0x58}};

} // namespace

// This fails on a thread of the multithreaded apartment, where the engine works all the same.
CJScriptHost::CJScriptHost() : m_initializedCom(CUtilAPI::CoInitialize() == RV_OK) {}

CJScriptHost::~CJScriptHost() {
    if (m_initializedCom)
        CUtilAPI::CoUninitialize();
}

HRESULT CJScriptHost::CreateJScriptEngine() {
    if (m_engine)
        return S_FALSE;
    const HRESULT hr = CreateEngine(kJScriptClass);
    if (FAILED(hr))
        Close();
    return hr;
}

HRESULT CJScriptHost::CreateEngine(const CLSID& aClass) {
    HRESULT hr = S_OK;
    const auto failed = [&hr](const char* aStep, HRESULT aResult) {
        hr = aResult;
        if (FAILED(hr))
            LOG_TRACE(LOG_ERROR, "CJScriptHost::CreateEngine, " << aStep << "() failed! hr=" << hr);
        return FAILED(hr);
    };
    if (failed("CoCreateInstance", CoCreateInstance(aClass, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                                                    m_engine.PutVoid())) ||
        failed("QueryInterface",
               m_engine->QueryInterface(__uuidof(IActiveScriptParse), m_parser.PutVoid())) ||
        failed("SetInterfaceSafetyOptions", EnterSafeMode()) ||
        failed("SetScriptSite", m_engine->SetScriptSite(this)))
        return hr;

    m_engine->SetScriptState(SCRIPTSTATE_INITIALIZED);
    if (!failed("InitNew", m_parser->InitNew()))
        failed("SetScriptState", m_engine->SetScriptState(SCRIPTSTATE_STARTED));
    return hr;
}

// The first option alone would still let the script create objects that call themselves safe. With the second
// the engine asks the host's security manager about every object, and this host offers none.
HRESULT CJScriptHost::EnterSafeMode() {
    constexpr DWORD kOptions = INTERFACESAFE_FOR_UNTRUSTED_DATA | INTERFACE_USES_SECURITY_MANAGER;
    CComPtrT<IObjectSafety> safety;
    const HRESULT hr = m_engine->QueryInterface(IID_IObjectSafety, safety.PutVoid());
    return FAILED(hr) ? hr
                      : safety->SetInterfaceSafetyOptions(__uuidof(IActiveScriptParse), kOptions, kOptions);
}

HRESULT CJScriptHost::ParseScript(const char* aCode) {
    if (!aCode || !m_parser)
        return S_FALSE;
    // A text that begins with the byte-order mark of UTF-8 is in UTF-8.
    constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
    const std::string_view text(aCode);
    const std::wstring code = StartsWith(text, kUtf8Mark)
                                  ? NarrowToWide(text.substr(kUtf8Mark.size()), CP_UTF8)
                                  : NarrowToWide(text, CP_ACP);
    const HRESULT hr =
        m_parser->ParseScriptText(code.c_str(), nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr);
    if (FAILED(hr))
        LOG_TRACE(LOG_ERROR,
                  "CJScriptHost::ParseScript, ParseScriptText() failed! hr=" << hr << " lpszCode=" << aCode);
    return hr;
}

HRESULT CJScriptHost::RunScript() {
    const HRESULT hr = m_engine ? m_engine->SetScriptState(SCRIPTSTATE_CONNECTED) : S_FALSE;
    if (FAILED(hr))
        LOG_TRACE(LOG_ERROR, "CJScriptHost::RunScript, SetScriptState() failed! hr=" << hr);
    return hr;
}

HRESULT CJScriptHost::StopScript() {
    const HRESULT hr = m_engine ? m_engine->SetScriptState(SCRIPTSTATE_DISCONNECTED) : S_FALSE;
    if (FAILED(hr))
        LOG_TRACE(LOG_ERROR, "CJScriptHost::StopScript, SetScriptState() failed! hr=" << hr);
    return hr;
}

HRESULT CJScriptHost::CallFunction(DISPPARAMS* aArguments, VARIANT* aResult) {
    if (!m_engine)
        return S_FALSE;
    CComPtrT<IDispatch> script;
    HRESULT hr = m_engine->GetScriptDispatch(nullptr, script.Put());
    if (FAILED(hr))
        return hr;

    wchar_t name[] = L"FindProxyForURL";
    wchar_t* names[] = {name};
    DISPID function = DISPID_UNKNOWN;
    hr = script->GetIDsOfNames(IID_NULL, names, 1, LOCALE_SYSTEM_DEFAULT, &function);
    if (FAILED(hr))
        return hr;
    return script->Invoke(function, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, aArguments, aResult,
                          nullptr, nullptr);
}

void CJScriptHost::Close() {
    if (!m_engine)
        return;
    StopScript();
    m_engine->Close();
    m_parser.Reset();
    m_engine.Reset();
}

STDMETHODIMP CJScriptHost::QueryInterface(REFIID aInterface, void** aObject) {
    if (aInterface == IID_IUnknown || aInterface == IID_IActiveScriptSite) {
        *aObject = static_cast<IActiveScriptSite*>(this);
    } else if (aInterface == IID_IActiveScriptSiteWindow) {
        *aObject = static_cast<IActiveScriptSiteWindow*>(this);
    } else if (aInterface == IID_IServiceProvider) {
        *aObject = static_cast<IServiceProvider*>(this);
    } else if (aInterface == __uuidof(IInternetHostSecurityManager)) {
        *aObject = static_cast<IInternetHostSecurityManager*>(this);
    } else {
        *aObject = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP CJScriptHost::QueryService(REFGUID aService, REFIID aInterface, void** aObject) {
    if (aService == __uuidof(IInternetHostSecurityManager))
        return QueryInterface(aInterface, aObject);
    *aObject = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CJScriptHost::ProcessUrlAction(DWORD aAction, BYTE* aPolicy, DWORD aPolicySize, BYTE*, DWORD,
                                            DWORD, DWORD) {
    LOG_TRACE(LOG_WARN, "CJScriptHost::ProcessUrlAction, refused, action=" << aAction);
    if (aPolicy && aPolicySize >= sizeof(DWORD))
        *reinterpret_cast<DWORD*>(aPolicy) = URLPOLICY_DISALLOW;
    return S_FALSE;
}

STDMETHODIMP CJScriptHost::QueryCustomPolicy(REFGUID /*aKey*/, BYTE** aPolicy, DWORD* aPolicySize, BYTE*,
                                             DWORD, DWORD) {
    LOG_TRACE(LOG_WARN, "CJScriptHost::QueryCustomPolicy, refused");
    if (!aPolicy || !aPolicySize)
        return E_INVALIDARG;
    // The caller frees the policy with CoTaskMemFree.
    auto* policy = static_cast<DWORD*>(CoTaskMemAlloc(sizeof(DWORD)));
    if (!policy)
        return E_OUTOFMEMORY;
    *policy = URLPOLICY_DISALLOW;
    *aPolicy = reinterpret_cast<BYTE*>(policy);
    *aPolicySize = sizeof(DWORD);
    return S_OK;
}

STDMETHODIMP_(ULONG) CJScriptHost::AddRef() {
    return InterlockedIncrement(&m_references);
}

STDMETHODIMP_(ULONG) CJScriptHost::Release() {
    const LONG left = InterlockedDecrement(&m_references);
    if (left == 0)
        delete this;
    return left;
}
