#pragma once

#include "Ravlin/auth/getauthinfo.h"
#include "Ravlin/message/httpproxyinfo.h"
#include "Ravlin/proxy/proxylist.h"
#include "Ravlin/proxy/proxysettings.h"
#include "Ravlin/proxy/proxysource.h"
#include "Ravlin/proxy/proxywalk.h"
#include "Ravlin/transport/observer.h"
#include "Tesmor/mutex.h"
#include "Tesmor/smartpointer.h"

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// Knows which proxies lead to a destination: the application's own proxy if one is set, otherwise what WPAD,
// the automatic-configuration file and the manual list name, in that order.
//
// The process has one, CSingletonT<CProxyManager>. The settings are read once, and the files that they name
// are downloaded on the thread that makes the manager. Any thread of the thread manager may call it.
class CProxyManager final : private IObserver {
public:
    CProxyManager();
    explicit CProxyManager(const ProxySettings& aSettings);
    ~CProxyManager() override;

    // Hands out the walk's next candidate; each comes once. After PROXY_LOOKUP_PENDING the walk is waiting:
    // ask again when its observer hears kProxyManagerTopic. The proxy is null for every answer but
    // PROXY_LOOKUP_GOT, and for that one when it means "connect directly".
    ProxyLookupResult GetProxyInfo(const std::string& aHost, unsigned short aPort, CProxyWalk& aWalk,
                                   CSmartPointerT<CHttpProxyInfo>& aProxy);

    // Answers RV_ERROR_FOUND while the walk has, or may yet get, another candidate, without using it up.
    // Otherwise resets the walk and answers RV_OK.
    int RestartIfExhausted(const std::string& aHost, unsigned short aPort, CProxyWalk& aWalk);

    // Gives the one record for "host:port" and the type, so that credentials stay with their proxy whichever
    // source names it. An empty text gives null, the direct connection. False when the text names no host.
    bool CreateProxyInfo(const std::string& aText, int aType, CSmartPointerT<CHttpProxyInfo>& aProxy);

    // Makes this HTTP proxy the only candidate for every destination.
    int SetApplicationProxy(const std::string& strProxyIP, unsigned short nPort,
                            const std::string& strUsrName, const std::string& aPassword);

    // Asks the user for the credentials that the challenge demands, and answers like
    // IGetAuthInfo::GetAuthInfo. After AUTH_INFO_ENTERED the record holds them.
    int GetAuthInfoFromDialog(IObserver* aObserver, const std::string& aChallenge,
                              CHttpProxyInfo* inProxyInfo);

    // Null until the first prompt.
    IGetAuthInfo* GetAuthInfoGetter() const;

    // Whether a server is in the local intranet: named by a plain host name (IsPlainHostName), or on the
    // browser's list of hosts that are reached without a proxy (CBypassList::IsIntranet).
    bool IsIntranetHost(const std::string& aHost, unsigned short aPort) const;

private:
    void InitGetterArray(const ProxySettings& aSettings);
    // Called under the lock, which it leaves while a script runs.
    ProxyLookupResult FindUntried(CMutexGuardT<CRecursiveMutexWrapper>& aGuard, const std::string& aHost,
                                  unsigned short aPort, CProxyWalk& aWalk);

    // A source's download has ended.
    void OnObserve(const char* aTopic, void* aData) override;

    CRecursiveMutexWrapper m_mutex;
    std::vector<CSmartPointerT<IGetProxyInfo>> m_sources;
    // By type, port and host. Bounded: beyond kMaxRecords, those that only the manager holds and that hold
    // nothing of the user's are let go.
    static constexpr size_t kMaxRecords = 256;
    std::map<std::tuple<int, unsigned short, std::string>, CSmartPointerT<CHttpProxyInfo>> m_records;
    size_t m_pruneAt = kMaxRecords;
    std::vector<CSmartPointerT<CProxyWaiter>> m_waiters;
    CSmartPointerT<CHttpProxyInfo> m_pApplicationSetting;
    // Set once, while the manager is made.
    std::optional<CBypassList> m_bypass;
};
