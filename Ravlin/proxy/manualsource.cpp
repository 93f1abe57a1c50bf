#include "Ravlin/proxy/manualsource.h"

#include "Ravlin/proxy/proxymgr.h"
#include "Tesmor/result.h"

int CGetProxyInfoFromManual::StartUp(const std::string& aList) {
    if (aList.empty())
        return RV_ERROR_INVALID_ARG;
    m_entries = ParseManualList(aList);
    return RV_OK;
}

int CGetProxyInfoFromManual::Reset(const std::string& /*aHost*/, unsigned short /*aPort*/) {
    m_next = 0;
    return 1;
}

ProxyLookupResult CGetProxyInfoFromManual::GetProxyInfo(const std::string& aHost, unsigned short aPort,
                                                        CSmartPointerT<CHttpProxyInfo>& aProxy) {
    if (m_bypass.IsBypassed(aHost, aPort)) {
        aProxy.Reset();
        return m_next++ == 0 ? PROXY_LOOKUP_GOT : PROXY_LOOKUP_NONE;
    }
    while (m_next < m_entries.size()) {
        const ProxyEntry& entry = m_entries[m_next++];
        if (m_manager.CreateProxyInfo(entry.hostPort, entry.type, aProxy))
            return PROXY_LOOKUP_GOT;
    }
    return PROXY_LOOKUP_NONE;
}
