#pragma once

#include "Tesmor/handle.h"
#include "Tesmor/platform.h"

#include <wbemcli.h>

#include <map>
#include <string>
#include <vector>

// The instances of a class by their number, each with one text per property that was asked for.
using WmiItems = std::map<int, std::vector<std::wstring>>;

// What a boolean property reads as, in every system language.
constexpr wchar_t kWmiTrue[] = L"是";
constexpr wchar_t kWmiFalse[] = L"否";

// The description of a mirror display driver, which WMI lists among the real adapters.
constexpr wchar_t kMirrorDriver[] = L"Mirage Driver";

// The connection to the WMI namespace ROOT\CIMV2.
// InitWmi and ReleaseWmi belong to the user-interface thread, which thereby joins the multithreaded
// apartment. Between the two, the detection thread queries through that apartment without a COM set-up of its
// own.
class CWmiInfo {
public:
    // Answers the result of the last step that ran. After a failure every query answers 0.
    HRESULT InitWmi();

    // No query may be running: see DelegateDetect::Shutdown.
    void ReleaseWmi();

    // Adds every instance of the class to aItems; a property that can't be read gives an empty text.
    // Answers 1 when the query ran, even if it found nothing, and 0 when it did not.
    int GetMutilpleItemInfo(const std::wstring& aClassName, const std::vector<std::wstring>& aNames,
                            WmiItems& aItems);

private:
    CComPtrT<IWbemLocator> m_pWbemLoc;
    CComPtrT<IWbemServices> m_pWbemSvc;
    bool m_comInitialized = false;
};

extern CWmiInfo theWmiInfo;

// The text form of a property value; of an array of texts, the first. Empty for a type that has none.
std::wstring VariantToString(const VARIANT& aValue);
