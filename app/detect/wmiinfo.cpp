#include "app/detect/wmiinfo.h"

#include "Tesmor/com.h"
#include "Tesmor/log.h"

#include <utility>

namespace {

constexpr DWORD kInstancePauseMs = 10;

std::wstring BstrToString(BSTR aText) {
    return aText ? aText : L"";
}

std::wstring FirstString(SAFEARRAY* aArray) {
    LONG first = 0;
    CBstr text;
    if (!aArray || SafeArrayGetDim(aArray) != 1 || FAILED(SafeArrayGetLBound(aArray, 1, &first)) ||
        FAILED(SafeArrayGetElement(aArray, &first, text.Put())))
        return {};
    return BstrToString(text.Get());
}

} // namespace

CWmiInfo theWmiInfo;

HRESULT CWmiInfo::InitWmi() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    m_comInitialized = SUCCEEDED(hr);
    if (FAILED(hr) && hr != RPC_E_CHANGED_MODE)
        return hr;

    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE,
                         nullptr, EOAC_NONE, nullptr);
    LOG_TRACE_THIS(LOG_INFO, "CoInitializeSecurity");

    hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                          m_pWbemLoc.PutVoid());
    LOG_TRACE_THIS(LOG_INFO, "CoCreateInstance CLSID_WbemLocator HR = " << hr);
    if (!m_pWbemLoc)
        return hr;

    hr = m_pWbemLoc->ConnectServer(MakeBstr(L"ROOT\\CIMV2").Get(), nullptr, nullptr, nullptr, 0, nullptr,
                                   nullptr, m_pWbemSvc.Put());
    LOG_TRACE_THIS(LOG_INFO, "ConnectServer HR = " << hr);
    if (!m_pWbemSvc)
        return hr;

    hr = CoSetProxyBlanket(m_pWbemSvc.Get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                           RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
    LOG_TRACE_THIS(LOG_INFO, "CoSetProxyBlanket HR = " << hr);
    return hr;
}

void CWmiInfo::ReleaseWmi() {
    m_pWbemSvc.Reset();
    m_pWbemLoc.Reset();
    if (std::exchange(m_comInitialized, false))
        CoUninitialize();
}

int CWmiInfo::GetMutilpleItemInfo(const std::wstring& aClassName, const std::vector<std::wstring>& aNames,
                                  WmiItems& aItems) {
    LOG_TRACE_THIS(LOG_INFO, "CWmiInfo::GetMutilpleItemInfo m_pWbemSvc = " << m_pWbemSvc.Get());
    if (!m_pWbemSvc)
        return 0;

    CComPtrT<IEnumWbemClassObject> instances;
    if (FAILED(m_pWbemSvc->ExecQuery(MakeBstr(L"WQL").Get(), MakeBstr(L"SELECT * FROM " + aClassName).Get(),
                                     WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                     instances.Put())))
        return 0;
    if (!instances)
        return 1;

    for (int number = 0;; ++number) {
        Sleep(kInstancePauseMs);
        CComPtrT<IWbemClassObject> instance;
        ULONG delivered = 0;
        if (FAILED(instances->Next(WBEM_INFINITE, 1, instance.Put(), &delivered)) || delivered == 0)
            return 1;

        std::vector<std::wstring> values;
        std::wstring logText = aClassName;
        for (const std::wstring& name : aNames) {
            CVariant value;
            const bool read = SUCCEEDED(instance->Get(name.c_str(), 0, &value, nullptr, nullptr));
            values.push_back(read ? VariantToString(value) : L"");
            logText += L"\n" + values.back();
        }
        LOG_TRACE_THIS(LOG_INFO, "CWmiInfo::GetMutilpleItemInfo " << logText);
        aItems.emplace(number, std::move(values));
    }
}

std::wstring VariantToString(const VARIANT& aValue) {
    switch (aValue.vt) {
    case VT_I4:
        return std::to_wstring(aValue.lVal);
    case VT_UI4:
        return std::to_wstring(static_cast<LONG>(aValue.ulVal));
    case VT_UI1:
        return std::to_wstring(aValue.bVal);
    case VT_BOOL:
        return aValue.boolVal == VARIANT_TRUE ? kWmiTrue : kWmiFalse;
    case VT_BSTR:
        return BstrToString(aValue.bstrVal);
    case VT_ARRAY | VT_BSTR:
        return FirstString(aValue.parray);
    default:
        return {};
    }
}
