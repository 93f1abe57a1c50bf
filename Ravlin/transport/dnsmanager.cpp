/*
 * Resolves host names through Winsock, with a short-lived cache in front. SyncResolve blocks its
 * caller in gethostbyname, while AsyncResolve queues the name and lists an observer. The queue is
 * worked off from the front, either by window messages on the hosting thread or by a blocking loop
 * on a DNS thread. Both ways end in FinishFirst_l, which caches the answer, posts the
 * notifications and drops the name. Methods ending in _l expect m_mutex to be held, and
 * m_firstIsRunning marks the front name as being looked up.
 */
#include "Ravlin/transport/dnsmanager.h"

#include "Ravlin/core/callmsg.h"
#include "Ravlin/core/windowclass.h"
#include "Tesmor/log.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr UINT kAnswerMessage = WM_USER + 100;
constexpr CTimeValueWrapper kCacheTime(3);

CReactorThread* DefaultNetworkThread() {
    return static_cast<CReactorThread*>(CThreadManager::Instance()->GetDefaultNetworkThread());
}

// The parameter is a reference of its own, and Detach passes that one to the caller, so the cache
// keeps its reference.
CDnsRecord* HandOut(CSmartPointerT<CDnsRecord> aRecord) {
    return aRecord.Detach();
}

} // namespace

CDnsRecord::CDnsRecord(const hostent& aEntry) {
    // An asynchronous answer is packed tightly, so that not even its list need be aligned.
    const char* first = nullptr;
    if (const void* list = aEntry.h_addr_list)
        std::memcpy(&first, list, sizeof(first));
    if (first)
        std::memcpy(&m_ipAddr, first, sizeof(m_ipAddr));
}

CDnsManager::CDnsManager() : CDnsManager(GetModeOfThisSystem()) {}

// If the set-up call cannot be posted, m_isSetUp is set all the same. In Window mode a lookup then
// fails at once for want of a window, instead of queueing for ever.
CDnsManager::CDnsManager(Mode aMode) : m_mode(aMode), m_hostingThread(DefaultNetworkThread()) {
    // A singleton's constructor must not wait for another thread, so lookups queue until the window exists.
    if (m_hostingThread->IsCurrent())
        SetUpOnHostingThread();
    else if (RV_FAILED(PostCall(m_hostingThread, [this] { SetUpOnHostingThread(); })))
        m_isSetUp = true;
}

// Winsock writes the answer of a running lookup into m_hostEntry, so the lookup is cancelled
// before that buffer is freed.
CDnsManager::~CDnsManager() {
    if (m_lookup)
        WSACancelAsyncRequest(m_lookup);
    if (m_dsnWindow) {
        m_hostingThread->SetGuest(nullptr);
        CWindowClass::Destroy(m_dsnWindow);
    }
}

CDnsManager::Mode CDnsManager::GetModeOfThisSystem() {
    OSVERSIONINFOEXA version{};
    // A system that rejects the larger structure may still take the smaller one. If both fail, the
    // platform ID stays 0 and Window mode is chosen.
    for (const DWORD size : {sizeof(OSVERSIONINFOEXA), sizeof(OSVERSIONINFOA)}) {
        version.dwOSVersionInfoSize = size;
        if (GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version)))
            break;
        const DWORD error = GetLastError();
        LOG_TRACE(LOG_WARN, "CDnsManager::CDnsManager() GetVersionEx failed, err = " << error);
    }
    // Windows 95 is version 4.0 and Windows 98 is 4.10, so both match; Windows Me, 4.90, does not.
    const bool isWindows95Or98 = version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS &&
                                 version.dwMajorVersion == 4 && version.dwMinorVersion <= 10;
    return isWindows95Or98 ? Mode::DnsThread : Mode::Window;
}

void CDnsManager::SetUpOnHostingThread() {
    m_cacheTimer.Schedule(this, kCacheTime, 0);
    if (m_mode == Mode::Window)
        CreateDnsWindow();
}

void CDnsManager::CreateDnsWindow() {
    Guard guard(m_mutex);
    m_dsnWindow = CWindowClass::s_dns.Create(DnsEventWndProc, nullptr, this, "CDnsManager::CreateDnsWindow");
    if (m_dsnWindow)
        m_hostingThread->SetGuest(this);
    // Set even when no window could be created: StartQueued_l then fails the waiting names one by
    // one, and their observers are told instead of waiting on.
    m_isSetUp = true;
    StartQueued_l();
}

void CDnsManager::OnHostThreadEnd() {
    Guard guard(m_mutex);
    CWindowClass::Destroy(m_dsnWindow);
}

int CDnsManager::SyncResolve(CDnsRecord*& aRecord, const std::string& aHost) {
    Guard guard(m_mutex);
    if (FindInCache_l(aHost, aRecord))
        return RV_OK;

    // Taking the name out of the queue spares a second lookup, but makes this call responsible for
    // its observers. That is why tookOver decides whether Resolved_l notifies them.
    const bool tookOver = TakeOverQueued_l(aHost);
    const Answer answer = DoGetHostByName_l(guard, aHost);
    Resolved_l(aHost, answer, tookOver);
    if (!answer.record)
        return RV_ERROR_NETWORK_DNS_FAILURE;
    aRecord = HandOut(answer.record);
    return RV_OK;
}

int CDnsManager::AsyncResolve(CDnsRecord*& aRecord, const std::string& aHost, IObserver* aObserver) {
    Guard guard(m_mutex);
    if (FindInCache_l(aHost, aRecord))
        return RV_OK;
    // The observer is listed only after the lookup has started, so a failed start leaves none
    // behind. The mutex is held throughout, so the answer cannot be processed in between.
    if (RV_FAILED(BeginResolve_l(aHost)))
        return RV_ERROR_FAILURE;
    TryAddObserver_l(aHost, aObserver);
    return RV_ERROR_PENDING;
}

int CDnsManager::RemoveObserver(IObserver* aObserver) {
    Guard guard(m_mutex);
    const auto found = std::find_if(m_observers.begin(), m_observers.end(),
                                    [&](const auto& aEntry) { return aEntry.observer == aObserver; });
    if (found == m_observers.end())
        return RV_ERROR_NOT_FOUND;
    // This also silences a notification that is already posted, because Notify will no longer find
    // the entry.
    m_observers.erase(found);
    return RV_OK;
}

bool CDnsManager::FindInCache_l(const std::string& aHost, CDnsRecord*& aRecord) const {
    const auto found = m_CacheRecords.find(aHost);
    if (found == m_CacheRecords.end())
        return false;
    aRecord = HandOut(found->second);
    return true;
}

// A lookup that is already running is left to its own answer, which the queue behind it waits for.
bool CDnsManager::TakeOverQueued_l(const std::string& aHost) {
    const auto firstQueued = std::next(m_PendingRecords.begin(), m_firstIsRunning ? 1 : 0);
    const auto found = std::find(firstQueued, m_PendingRecords.end(), aHost);
    if (found == m_PendingRecords.end())
        return false;
    LOG_TRACE(LOG_WARN, "CDnsManager::SyncResolve, remove pending for hostname=" << aHost);
    m_PendingRecords.erase(found);
    return true;
}

CDnsManager::Answer CDnsManager::DoGetHostByName_l(Guard& aGuard, const std::string& aHost) {
    // Other threads may change the cache, the queue and the observers until the mutex is locked
    // again, so a caller must not rely on what it read from them before.
    aGuard.Unlock();
    Answer answer{};
    if (const hostent* entry = gethostbyname(aHost.c_str())) {
        answer.record = new CDnsRecord(*entry);
    } else {
        const int error = WSAGetLastError();
        // Observers take 0 to mean success, so a failure without an error code gets a substitute.
        answer.error = error != 0 ? error : WSAEADDRNOTAVAIL;
        LOG_TRACE(LOG_ERROR,
                  "CDnsManager::DoGetHostByName_l, gethostbyname() failed. host=" << aHost << answer.error);
    }
    aGuard.Lock();
    return answer;
}

int CDnsManager::BeginResolve_l(const std::string& aHost) {
    // A name that is already queued is not queued twice; its one lookup serves all observers of
    // that host.
    if (std::find(m_PendingRecords.begin(), m_PendingRecords.end(), aHost) != m_PendingRecords.end())
        return RV_OK;
    // In Window mode, the queue is empty here if set-up is done and nothing is running, so the new
    // name is also the front one that DoAsyncHostByName_l takes. On failure, pop_back removes
    // exactly this name.
    m_PendingRecords.push_back(aHost);

    int rv = RV_OK;
    if (m_mode == Mode::DnsThread) {
        rv = m_dnsThread ? RV_OK : SpawnDnsThread_l();
        if (RV_SUCCEEDED(rv))
            rv = PostCall(m_dnsThread, [this] { ResolveOnDnsThread(); });
    } else if (m_isSetUp && !m_firstIsRunning) {
        rv = DoAsyncHostByName_l();
    }
    if (RV_FAILED(rv))
        m_PendingRecords.pop_back();
    return rv;
}

int CDnsManager::SpawnDnsThread_l() {
    const int rv = CThreadManager::Instance()->CreateTaskThread(m_dnsThread, false);
    if (RV_FAILED(rv))
        LOG_TRACE(LOG_ERROR, "CDnsManager::SpawnDnsThread_l, create DNS thread failed!");
    return rv;
}

void CDnsManager::ResolveOnDnsThread() {
    Guard guard(m_mutex);
    // Each queued name posts a call, but one call drains the whole queue. With two names waiting,
    // the first call resolves both and the second finds nothing to do.
    while (!m_PendingRecords.empty()) {
        // Set before the mutex is released, so that TakeOverQueued_l leaves the front name alone.
        // The lookup holds a reference to that string, which stays valid while other names are
        // added to or removed from the list.
        m_firstIsRunning = true;
        FinishFirst_l(DoGetHostByName_l(guard, m_PendingRecords.front()));
    }
}

int CDnsManager::DoAsyncHostByName_l() {
    LOG_ASSERT_RETURN(m_dsnWindow, RV_ERROR_NOT_INITIALIZED);
    // The lookups share m_hostEntry as their answer buffer, so a second one must not start before
    // the first is answered.
    m_lookup = WSAAsyncGetHostByName(m_dsnWindow, kAnswerMessage, m_PendingRecords.front().c_str(),
                                     m_hostEntry.data(), static_cast<int>(m_hostEntry.size()));
    if (!m_lookup) {
        const int error = WSAGetLastError();
        LOG_TRACE(LOG_ERROR,
                  "CDnsManager::DoAsyncHostByName_l, WSAAsyncGetHostByName() failed. err=" << error);
        return error != 0 ? error : RV_ERROR_FAILURE;
    }
    m_firstIsRunning = true;
    return RV_OK;
}

void CDnsManager::StartQueued_l() {
    // A name that cannot be started is finished with its error and the next is tried; the loop
    // ends once a lookup is running or the queue is empty.
    while (!m_PendingRecords.empty() && !m_firstIsRunning) {
        if (const int error = DoAsyncHostByName_l(); RV_FAILED(error))
            FinishFirst_l({error, nullptr});
    }
}

LRESULT CALLBACK CDnsManager::DnsEventWndProc(HWND aWindow, UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
    auto* manager = CWindowClass::GetOwner<CDnsManager>(aWindow);
    if (aMessage != kAnswerMessage || !manager)
        return DefWindowProcA(aWindow, aMessage, aWParam, aLParam);
    manager->OnWindowAnswer(reinterpret_cast<HANDLE>(aWParam), WSAGETASYNCERROR(aLParam),
                            WSAGETASYNCBUFLEN(aLParam));
    return 0;
}

void CDnsManager::OnWindowAnswer(HANDLE aLookup, int aError, size_t aSizeNeeded) {
    Guard guard(m_mutex);
    if (m_PendingRecords.empty()) {
        LOG_ASSERT_FAILED("!pDnsManager->m_PendingRecords.empty()");
        return;
    }
    // An answer to some other lookup is ignored. The mutex is held from the request until m_lookup
    // is stored, so even a very quick answer is compared with the right handle.
    if (aLookup != m_lookup)
        return;
    m_lookup = nullptr;

    if (aError == 0) {
        FinishFirst_l({0, new CDnsRecord(*reinterpret_cast<const hostent*>(m_hostEntry.data()))});
    } else if (aError == WSAENOBUFS && aSizeNeeded > m_hostEntry.size()) {
        // A host with very many addresses or aliases: ask again with room for them.
        m_hostEntry.resize(aSizeNeeded);
        // The name stays at the front, so StartQueued_l below asks for it again. The buffer has
        // grown by then, so the same size is never tried twice.
        m_firstIsRunning = false;
    } else {
        FinishFirst_l({aError, nullptr});
    }
    StartQueued_l();
}

void CDnsManager::FinishFirst_l(const Answer& aAnswer) {
    // The name is passed by reference to the queue's own string, so it may be popped only
    // afterwards.
    Resolved_l(m_PendingRecords.front(), aAnswer, true);
    m_PendingRecords.pop_front();
    m_firstIsRunning = false;
}

void CDnsManager::Resolved_l(const std::string& aHost, const Answer& aAnswer, bool aNotify) {
    if (aAnswer.record)
        m_CacheRecords[aHost] = aAnswer.record;
    if (aNotify)
        NotifyObservers_l(aAnswer.error, aHost);
}

int CDnsManager::TryAddObserver_l(const std::string& aHost, IObserver* aObserver) {
    if (!aObserver)
        return RV_ERROR_INVALID_ARG;
    CThreadWrapper* listener = CThreadManager::Instance()->GetCurrentThread();
    for (const CObserverAndListener& entry : m_observers) {
        if (entry.observer == aObserver) {
            LOG_TRACE(LOG_WARN, "CDnsManager::TryAddObserver_l, observer already exist. Observer="
                                    << aObserver << " ThreadListener=" << listener);
            return RV_ERROR_FOUND;
        }
    }
    m_observers.push_back({aObserver, listener, aHost, ++m_lastSerial});
    return RV_OK;
}

// Posted even to the calling thread, so that no observer runs inside somebody else's SyncResolve.
void CDnsManager::NotifyObservers_l(int aError, const std::string& aHost) {
    // Entries stay listed until Notify runs on the listener's thread, so RemoveObserver still
    // works in the meantime.
    for (const CObserverAndListener& entry : m_observers) {
        if (entry.host == aHost)
            PostCall(entry.listener, [this, serial = entry.serial, aError] { Notify(serial, aError); });
    }
}

void CDnsManager::Notify(DWORD aSerial, int aError) {
    Guard guard(m_mutex);
    // Suppose an observer waits with serial 5, is removed and asks again as 6: a call posted for 5
    // finds nothing and leaves the new request alone.
    const auto found = std::find_if(m_observers.begin(), m_observers.end(),
                                    [&](const auto& aEntry) { return aEntry.serial == aSerial; });
    if (found == m_observers.end())
        return;
    IObserver* observer = found->observer;
    // Erased and unlocked before the call, so that the observer can call AsyncResolve from
    // OnObserve without being refused as already listed.
    m_observers.erase(found);
    guard.Unlock();
    observer->OnObserve(kTopic, &aError);
}

void CDnsManager::OnTimer(CTimerWrapper* /*aTimer*/) {
    // With sweeps at 3 and 6 seconds, a record stored at 0.1 is only 2.9 seconds old at the first
    // and goes at the second.
    const CTimeValueWrapper oldest = CTimeValueWrapper::GetTimeOfDay() - kCacheTime;
    Guard guard(m_mutex);
    for (auto entry = m_CacheRecords.begin(); entry != m_CacheRecords.end();)
        entry = entry->second->GetTime() < oldest ? m_CacheRecords.erase(entry) : std::next(entry);
}
