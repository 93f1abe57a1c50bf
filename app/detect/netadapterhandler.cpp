/*
 * Fills the adapter list from WMI and turns to the IP Helper when that query fails or leaves the
 * list empty, so the entries of the two sources are not mixed by one run on an empty list. The
 * connection is asked about separately, first of the Network List Manager and, if that fails, of
 * sensapi.dll. The check answers 1 whatever these steps bring; the results are in the fields.
 */
#include "app/detect/netadapterhandler.h"

#include "Tesmor/com.h"
#include "Tesmor/log.h"
#include "Tesmor/text.h"

#include <netlistmgr.h>

#include <algorithm>

namespace {

std::wstring FormatMacAddress(const IP_ADAPTER_INFO& aAdapter) {
    constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text;
    // The length is held to the size of the address array. The bytes 0x00 and 0x1A give "00-1A",
    // and a length of 0 gives an empty text.
    for (UINT i = 0; i < std::min<UINT>(aAdapter.AddressLength, MAX_ADAPTER_ADDRESS_LENGTH); ++i) {
        if (i > 0)
            text += L'-';
        text += {kDigits[aAdapter.Address[i] >> 4], kDigits[aAdapter.Address[i] & 0xF]};
    }
    return text;
}

// For systems without the Network List Manager.
bool AskIsNetworkAlive() {
    // By its full path, so that no file of that name beside the program is loaded in its place.
    wchar_t system[MAX_PATH] = {};
    if (!GetSystemDirectoryW(system, MAX_PATH))
        return false;
    // The handle lives to the end of the function, as the function pointer below is good only
    // while the library stays loaded.
    const CModuleHandle library(LoadLibraryW((system + std::wstring(L"\\sensapi.dll")).c_str()));
    const auto isNetworkAlive = GetModuleFunction<BOOL(WINAPI*)(DWORD*)>(library.Get(), "IsNetworkAlive");
    DWORD kinds = 0;
    // The answer counts only if no error is set, so one left by an earlier call must be cleared
    // first.
    SetLastError(ERROR_SUCCESS);
    return isNetworkAlive && isNetworkAlive(&kinds) && GetLastError() == ERROR_SUCCESS;
}

} // namespace

int CNetAdapterHandler::DoDetect() {
    LOG_TRACE_THIS(LOG_INFO, "CNetAdapterHandler::DoDetect");
    if (!GetAdapterInfoEx())
        GetAdapterInfo();
    TestNetConnect();
    return 1;
}

bool CNetAdapterHandler::GetAdapterInfoEx() {
    WmiItems items;
    if (!theWmiInfo.GetMutilpleItemInfo(
            L"Win32_NetworkAdapter",
            {L"Description", L"PhysicalAdapter", L"NetConnectionStatus", L"MACAddress", L"NetworkAddresses"},
            items)) {
        LOG_TRACE_THIS(LOG_INFO, "CNetAdapterHandler::GetAdapterInfoEx GetMutilpleItemInfo failed");
        return false;
    }

    std::wstring logText;
    for (const auto& [number, values] : items) {
        // The last value is known by its address, as an earlier one may hold the same text.
        for (const std::wstring& value : values)
            logText += value + (&value == &values.back() ? L"\n" : L", ");
    }
    LOG_TRACE_THIS(LOG_INFO, "CNetAdapterHandler::GetAdapterInfoEx " << logText);
    ReadAdapterItems(items);
    // A query that worked but gave no usable adapter counts as a failure too, which sends DoDetect
    // on to GetAdapterInfo.
    return !m_adapters.empty();
}

void CNetAdapterHandler::ReadAdapterItems(const WmiItems& aItems) {
    // The order is that of the properties in GetAdapterInfoEx, so the two must change together.
    // Connection status and addresses are logged there but play no part in the choice here.
    enum { kDescription, kPhysical, kConnectionStatus, kMacAddress, kNetworkAddresses, kCount };
    for (const auto& [number, values] : aItems) {
        if (values.size() == kCount && !values[kDescription].empty() &&
            values[kDescription] != kMirrorDriver && values[kPhysical] == kWmiTrue)
            m_adapters.push_back({L" ", values[kDescription], values[kMacAddress]});
    }
}

void CNetAdapterHandler::GetAdapterInfo() {
    std::vector<IP_ADAPTER_INFO> buffer(1);
    ULONG size = sizeof(IP_ADAPTER_INFO);
    ULONG result = GetAdaptersInfo(buffer.data(), &size);
    if (result == ERROR_BUFFER_OVERFLOW) {
        // The division drops the remainder, so one entry is added: 1300 bytes at 640 an entry give
        // 2 + 1. A vector of entries rather than bytes also keeps the structures aligned.
        buffer.resize(size / sizeof(IP_ADAPTER_INFO) + 1);
        result = GetAdaptersInfo(buffer.data(), &size);
    }
    // The chain's links point into the buffer, so it must be read before the buffer goes.
    if (result == ERROR_SUCCESS)
        ReadAdapterChain(buffer.data());
}

void CNetAdapterHandler::ReadAdapterChain(const IP_ADAPTER_INFO* aFirst) {
    for (const IP_ADAPTER_INFO* adapter = aFirst; adapter; adapter = adapter->Next) {
        NetAdapterInfo& info = m_adapters.emplace_back();
        if (adapter->Type == MIB_IF_TYPE_ETHERNET)
            info = {AnsiToWide(adapter->AdapterName), AnsiToWide(adapter->Description),
                    FormatMacAddress(*adapter)};
    }
}

void CNetAdapterHandler::TestNetConnect() {
    LOG_TRACE_THIS(LOG_INFO, "TestNetConnect");
    // Both results are declared outside the block, as they are needed after it has closed COM.
    HRESULT hr = S_OK;
    VARIANT_BOOL connected = VARIANT_FALSE;
    {
        const CComScope com;
        // Declared after the COM scope, so that the interface is released before COM closes.
        CComPtrT<INetworkListManager> networks;
        hr = CoCreateInstance(__uuidof(NetworkListManager), nullptr, CLSCTX_ALL,
                              __uuidof(INetworkListManager), networks.PutVoid());
        if (SUCCEEDED(hr)) {
            LOG_TRACE_THIS(LOG_INFO, "TestNetConnect CLSID_NetworkListManager can be used");
            hr = networks->IsConnected(&connected);
        }
        LOG_TRACE_THIS(LOG_INFO, "TestNetConnect hr = " << hr);
    }
    // The flag is used only when both the creation and the question succeeded. VARIANT_TRUE is -1,
    // hence the comparison by name.
    m_bNetWorkConnected = SUCCEEDED(hr) ? connected == VARIANT_TRUE : AskIsNetworkAlive();
    LOG_TRACE_THIS(LOG_INFO, "m_bNetWorkConnected = " << m_bNetWorkConnected);
}
