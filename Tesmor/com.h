#pragma once

#include "Tesmor/handle.h"

#include <objbase.h>
#include <oleauto.h>

#include <string_view>

struct BstrTraits : HandleTraitsT<BSTR> {
    static void Close(BSTR aText) { SysFreeString(aText); }
};

using CBstr = CHandleT<BstrTraits>;

inline CBstr MakeBstr(std::wstring_view aText) {
    return CBstr(SysAllocStringLen(aText.data(), static_cast<UINT>(aText.size())));
}

// A VARIANT that starts empty and frees what it holds.
class CVariant : public VARIANT {
public:
    CVariant() { VariantInit(this); }
    CVariant(const CVariant&) = delete;
    CVariant& operator=(const CVariant&) = delete;
    ~CVariant() { VariantClear(this); }
};

// Keeps COM initialised on the calling thread, and must be destroyed there. A thread that already belongs to
// another kind of apartment stays in it, and can use COM all the same.
class CComScope {
public:
    explicit CComScope(DWORD aApartment = COINIT_APARTMENTTHREADED)
        : m_result(CoInitializeEx(nullptr, aApartment)) {}
    CComScope(const CComScope&) = delete;
    CComScope& operator=(const CComScope&) = delete;

    ~CComScope() {
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }

    bool IsUsable() const { return SUCCEEDED(m_result) || m_result == RPC_E_CHANGED_MODE; }
    HRESULT GetResult() const { return m_result; }

private:
    const HRESULT m_result;
};
