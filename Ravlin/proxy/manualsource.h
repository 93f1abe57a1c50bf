#pragma once

#include "Ravlin/proxy/proxylist.h"
#include "Ravlin/proxy/proxysource.h"

#include <vector>

class CProxyManager;

// The proxies that the user typed into the browser. A destination on the bypass list has one candidate: the
// direct connection.
class CGetProxyInfoFromManual final
    : public CReferenceCountedT<IGetProxyInfo, CReferenceControlT<CMutexWrapper>> {
public:
    CGetProxyInfoFromManual(CProxyManager& aManager, BrowserType aBrowser, std::string_view aBypass)
        : m_manager(aManager), m_bypass(aBrowser, aBypass) {}

    int StartUp(const std::string& aList) override;
    int Reset(const std::string& aHost, unsigned short aPort) override;
    ProxyLookupResult GetProxyInfo(const std::string& aHost, unsigned short aPort,
                                   CSmartPointerT<CHttpProxyInfo>& aProxy) override;

private:
    CProxyManager& m_manager;
    const CBypassList m_bypass;
    std::vector<ProxyEntry> m_entries;
    size_t m_next = 0;
};
