#include "Ravlin/proxy/proxymgr.h"

#include "Ravlin/auth/authdialog.h"
#include "Ravlin/auth/challenge.h"
#include "Ravlin/core/singleton.h"
#include "Ravlin/proxy/browserproxysetting.h"
#include "Ravlin/proxy/filesource.h"
#include "Ravlin/proxy/manualsource.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"
#include "Tesmor/text.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

bool NamesInsFile(std::string_view aUrl) {
    constexpr std::string_view kExtension = ".ins";
    return aUrl.size() > kExtension.size() && EndsWith(aUrl, kExtension);
}

} // namespace

CProxyManager::CProxyManager() {
    ProxySettings settings;
    if (CWin32BrowserProxySetting().GetProxySetting(settings))
        InitGetterArray(settings);
    else
        LOG_TRACE(LOG_ERROR, "CProxyManager::InitGetterArray, GetProxySetting() failed!");
}

CProxyManager::CProxyManager(const ProxySettings& aSettings) {
    InitGetterArray(aSettings);
}

CProxyManager::~CProxyManager() = default;

void CProxyManager::InitGetterArray(const ProxySettings& aSettings) {
    m_bypass.emplace(aSettings.browser, aSettings.bypass);
    constexpr int kSourceCount = 3;
    constexpr int kManualSource = 2;
    const std::string* const inputs[kSourceCount] = {&aSettings.wpadUrl, &aSettings.autoConfigUrl,
                                                     &aSettings.manual};
    for (int i = 0; i < kSourceCount; ++i) {
        const std::string& input = *inputs[i];
        if (input.empty())
            continue;

        CSmartPointerT<IGetProxyInfo> source;
        if (i == kManualSource)
            source = new CGetProxyInfoFromManual(*this, aSettings.browser, aSettings.bypass);
        else if (NamesInsFile(input))
            source = new CGetProxyInfoFromInsFile(*this, *this);
        else
            source = new CGetProxyInfoFromPacFile(*this, *this);

        const int rv = source->StartUp(input);
        if (rv == RV_OK)
            m_sources.push_back(std::move(source));
        else
            LOG_TRACE(LOG_WARN, "CProxyManager::InitGetterArray, StartUp() failed! i=" << i << " rv=" << rv);
    }
}

ProxyLookupResult CProxyManager::GetProxyInfo(const std::string& aHost, unsigned short aPort,
                                              CProxyWalk& aWalk, CSmartPointerT<CHttpProxyInfo>& aProxy) {
    aProxy.Reset();
    aWalk.StopWaiting();

    // The walk starts waiting under the same lock as it asked, or it could miss the end of a download.
    CMutexGuardT guard(m_mutex);
    const ProxyLookupResult result = FindUntried(guard, aHost, aPort, aWalk);
    if (result == PROXY_LOOKUP_GOT)
        aProxy = aWalk.m_candidates[aWalk.m_nextCandidate++];
    else if (result == PROXY_LOOKUP_PENDING)
        m_waiters.push_back(aWalk.StartWaiting());
    return result;
}

int CProxyManager::RestartIfExhausted(const std::string& aHost, unsigned short aPort, CProxyWalk& aWalk) {
    CMutexGuardT guard(m_mutex);
    if (FindUntried(guard, aHost, aPort, aWalk) != PROXY_LOOKUP_NONE)
        return RV_ERROR_FOUND;
    aWalk.Reset();
    return RV_OK;
}

// The sources are shared, so the walk takes all that one has to offer at once. A source is asked only when
// those before it are used up. A script runs without the lock, so that it holds up no other lookup.
ProxyLookupResult CProxyManager::FindUntried(CMutexGuardT<CRecursiveMutexWrapper>& aGuard,
                                             const std::string& aHost, unsigned short aPort,
                                             CProxyWalk& aWalk) {
    if (m_pApplicationSetting) {
        aWalk.AddCandidate(m_pApplicationSetting);
        aWalk.m_nextSource = m_sources.size();
    }
    while (!aWalk.HasUntried() && aWalk.m_nextSource < m_sources.size()) {
        IGetProxyInfo& source = *m_sources[aWalk.m_nextSource];
        CSmartPointerT<CHttpProxyInfo> proxy;
        if (source.HasScript()) {
            aGuard.Unlock();
            CPacResultAnaly answer;
            answer.Set(source.RunScript(aHost, aPort));
            aGuard.Lock();
            for (ProxyEntry entry; answer.GetAProxy(entry);) {
                if (CreateProxyInfo(entry.hostPort, entry.type, proxy))
                    aWalk.AddCandidate(proxy);
            }
            ++aWalk.m_nextSource;
            continue;
        }

        source.Reset(aHost, aPort);
        ProxyLookupResult answer;
        while ((answer = source.GetProxyInfo(aHost, aPort, proxy)) == PROXY_LOOKUP_GOT)
            aWalk.AddCandidate(proxy);
        if (answer == PROXY_LOOKUP_PENDING)
            return answer;
        ++aWalk.m_nextSource;
    }
    return aWalk.HasUntried() ? PROXY_LOOKUP_GOT : PROXY_LOOKUP_NONE;
}

bool CProxyManager::CreateProxyInfo(const std::string& aText, int aType,
                                    CSmartPointerT<CHttpProxyInfo>& aProxy) {
    aProxy.Reset();
    if (aText.empty())
        return true;

    const CSmartPointerT<CHttpProxyInfo> fresh(new CHttpProxyInfo);
    if (fresh->Init(aText, aType) != RV_OK) {
        LOG_TRACE(LOG_ERROR, "CProxyManager::CreateProxyInfo, Init() failed!");
        return false;
    }

    CMutexGuardT guard(m_mutex);
    const auto [record, isNew] =
        m_records.try_emplace({fresh->GetType(), fresh->GetPort(), fresh->GetHost()}, fresh);
    aProxy = record->second;
    if (isNew && m_records.size() > m_pruneAt) {
        // Another holder gets a record only here, under the lock.
        for (auto it = m_records.begin(); it != m_records.end();) {
            it->second->AddReference();
            const bool isShared = it->second->ReleaseReference() > 1;
            const bool isUsers = !it->second->GetUser().empty() || !it->second->GetScheme().empty();
            it = isShared || isUsers ? std::next(it) : m_records.erase(it);
        }
        // Those that stay are not looked at again until as many more have come.
        m_pruneAt = std::max(kMaxRecords, 2 * m_records.size());
    }
    return true;
}

int CProxyManager::SetApplicationProxy(const std::string& strProxyIP, unsigned short nPort,
                                       const std::string& strUsrName, const std::string& aPassword) {
    LOG_ASSERT_RETURN(strProxyIP.length() > 0 && nPort > 0, RV_ERROR_FAILURE);
    LOG_TRACE(LOG_INFO, "CProxyManager::SetApplicationProxy, strProxyIP=" << strProxyIP << ", nPort=" << nPort
                                                                          << ", strUsrName=" << strUsrName);

    CMutexGuardT guard(m_mutex);
    const auto record = m_pApplicationSetting ? m_pApplicationSetting : new CHttpProxyInfo;
    if (record->Set(nPort, strProxyIP, PROXY_TYPE_HTTP) != RV_OK)
        return RV_ERROR_FAILURE;
    record->SetCredentials(strUsrName, aPassword);
    m_pApplicationSetting = record;
    return RV_OK;
}

int CProxyManager::GetAuthInfoFromDialog(IObserver* aObserver, const std::string& aChallenge,
                                         CHttpProxyInfo* inProxyInfo) {
    LOG_ASSERT_RETURN(inProxyInfo, AUTH_INFO_ERROR);
    const std::string scheme = GetSchemeFromChallenge(aChallenge);
    const bool isOneLine = EqualsNoCase(scheme, kSchemeNtlm);
    if (!isOneLine && !EqualsNoCase(scheme, kSchemeBasic) && !EqualsNoCase(scheme, kSchemeDigest))
        return AUTH_INFO_ERROR;

    const std::string text = inProxyInfo->GetHost() + ":" + std::to_string(inProxyInfo->GetPort()) + "\n" +
                             GetRealmFromChallenge(aChallenge);
    std::string user;
    std::string password;
    const int result =
        CSingletonT<CGetAuthInfoWin32>::Instance()->GetAuthInfo(text, isOneLine, user, password, aObserver);
    if (result == AUTH_INFO_ENTERED) {
        LOG_TRACE(LOG_INFO, "CProxyManager::GetAuthInfoFromDialog, user inputted the name and password.");
        inProxyInfo->SetCredentials(user, password);
    } else if (result == AUTH_INFO_INTERRUPTED) {
        LOG_TRACE(LOG_WARN, "CProxyManager::GetAuthInfoFromDialog, user interepted the dialog.");
    } else if (result == AUTH_INFO_CANCELLED) {
        LOG_TRACE(LOG_WARN, "CProxyManager::GetAuthInfoFromDialog, user canneled the dialog.");
    }
    return result;
}

IGetAuthInfo* CProxyManager::GetAuthInfoGetter() const {
    return CSingletonT<CGetAuthInfoWin32>::InstanceIfExists();
}

bool CProxyManager::IsIntranetHost(const std::string& aHost, unsigned short aPort) const {
    return IsPlainHostName(aHost) || (m_bypass && m_bypass->IsIntranet(aHost, aPort));
}

void CProxyManager::OnObserve(const char* /*aTopic*/, void* /*aData*/) {
    CMutexGuardT guard(m_mutex);
    const auto waiters = std::exchange(m_waiters, {});
    guard.Unlock();
    for (const auto& waiter : waiters)
        waiter->Notify();
}
