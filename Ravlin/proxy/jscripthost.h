#pragma once

#include "Tesmor/handle.h"

#include <activscp.h>
#include <servprov.h>
#include <urlmon.h>

// Hosts the system's JScript engine for a script that is not trusted: the script sees nothing of the host and
// can create no object. Besides the engine's safe mode, the host's security manager, which the engine finds
// through the site, refuses every action. Lives on the thread that made it.
//
// The engine holds a reference to its host, so the owner calls Close before it releases its own. Calls that
// need an engine answer S_FALSE when there is none.
class CJScriptHost final : public IActiveScriptSite,
                           public IActiveScriptSiteWindow,
                           public IServiceProvider,
                           public IInternetHostSecurityManager {
public:
    CJScriptHost();

    // Fails, and leaves no engine, unless the engine accepts its safe mode. S_FALSE when there is one
    // already.
    HRESULT CreateJScriptEngine();

    // Takes text in the ANSI code page, or in UTF-8 after a byte-order mark.
    HRESULT ParseScript(const char* aCode);
    HRESULT RunScript();
    HRESULT StopScript();

    // Calls FindProxyForURL.
    HRESULT CallFunction(DISPPARAMS* aArguments, VARIANT* aResult);

    void Close();

    STDMETHODIMP QueryInterface(REFIID aInterface, void** aObject) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetLCID(LCID*) override { return E_NOTIMPL; }
    STDMETHODIMP GetItemInfo(LPCOLESTR, DWORD, IUnknown**, ITypeInfo**) override {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    STDMETHODIMP GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
    STDMETHODIMP OnStateChange(SCRIPTSTATE) override { return S_OK; }
    STDMETHODIMP OnScriptError(IActiveScriptError*) override { return S_OK; }
    STDMETHODIMP OnEnterScript() override { return S_OK; }
    STDMETHODIMP OnLeaveScript() override { return S_OK; }

    STDMETHODIMP GetWindow(HWND*) override { return E_FAIL; }
    STDMETHODIMP EnableModeless(BOOL) override { return S_OK; }

    STDMETHODIMP QueryService(REFGUID aService, REFIID aInterface, void** aObject) override;

    STDMETHODIMP GetSecurityId(BYTE*, DWORD*, DWORD_PTR) override { return E_NOTIMPL; }
    STDMETHODIMP ProcessUrlAction(DWORD aAction, BYTE* aPolicy, DWORD aPolicySize, BYTE*, DWORD, DWORD,
                                  DWORD) override;
    STDMETHODIMP QueryCustomPolicy(REFGUID aKey, BYTE** aPolicy, DWORD* aPolicySize, BYTE*, DWORD,
                                   DWORD) override;

private:
    virtual ~CJScriptHost();

    HRESULT CreateEngine(const CLSID& aClass);
    HRESULT EnterSafeMode();

    const bool m_initializedCom;
    CComPtrT<IActiveScript> m_engine;
    CComPtrT<IActiveScriptParse> m_parser;
    LONG m_references = 0;
};
