#pragma once

#include "Ravlin/core/acereactorthread.h"
#include "Ravlin/core/singleton.h"
#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/transport/observer.h"
#include "Tesmor/mutex.h"
#include "Tesmor/smartpointer.h"
#include "Tesmor/timevalue.h"
#include "Tesmor/utiltemplate.h"

#include <list>
#include <map>
#include <string>
#include <vector>

// The answer for one host name. It never changes, so any thread may read it.
class CDnsRecord final : public CReferenceControlT<CMutexWrapper> {
public:
    explicit CDnsRecord(const hostent& aEntry);

    // The host's first address, in network byte order; all ones if it has none.
    DWORD GetIpAddr() const { return m_ipAddr; }
    const CTimeValueWrapper& GetTime() const { return m_time; }

private:
    DWORD m_ipAddr = INADDR_NONE;
    const CTimeValueWrapper m_time = CTimeValueWrapper::GetTimeOfDay();
};

// Resolves host names for any thread, and keeps each answer for 3 to 6 seconds; a failure is not kept.
// Asynchronous lookups run one at a time, in the order asked. The default network thread hosts the manager's
// window and timer, and is where it must be destroyed while that thread runs.
class CDnsManager final : private IThreadGuest, private CTimerWrapperSink {
public:
    // The observer's data is an int: 0 when the name resolved, else the Winsock error.
    static constexpr char kTopic[] = "DnsManager";

    // How asynchronous lookups are done: Winsock answers to a window, or a thread of our own blocks in them.
    enum class Mode { Window, DnsThread };

    static CDnsManager* Instance() { return CSingletonT<CDnsManager>::Instance(); }

    CDnsManager();
    explicit CDnsManager(Mode aMode);
    ~CDnsManager() override;

    // Blocks unless the answer is cached. Hands out one reference, or gives RV_ERROR_NETWORK_DNS_FAILURE.
    int SyncResolve(CDnsRecord*& aRecord, const std::string& aHost);

    // Hands out one reference if the answer is cached. Otherwise gives RV_ERROR_PENDING: the observer is told
    // once, on the calling thread, and then asks again. RV_ERROR_FAILURE if the lookup cannot be started.
    int AsyncResolve(CDnsRecord*& aRecord, const std::string& aHost, IObserver* aObserver);

    // RV_ERROR_NOT_FOUND if it is not waiting.
    int RemoveObserver(IObserver* aObserver);

private:
    using Guard = CMutexGuardT<CMutexWrapper>;

    struct CObserverAndListener {
        IObserver* observer;
        CThreadWrapper* listener;
        std::string host;

        // Tells a notification under way from one for a later request of the same observer.
        DWORD serial;
    };

    struct Answer {
        int error;
        CSmartPointerT<CDnsRecord> record;
    };

    static LRESULT CALLBACK DnsEventWndProc(HWND aWindow, UINT aMessage, WPARAM aWParam, LPARAM aLParam);
    static Answer DoGetHostByName_l(Guard& aGuard, const std::string& aHost);

    static Mode GetModeOfThisSystem();
    void SetUpOnHostingThread();
    void CreateDnsWindow();
    void OnWindowAnswer(HANDLE aLookup, int aError, size_t aSizeNeeded);
    void ResolveOnDnsThread();
    void Notify(DWORD aSerial, int aError);
    void OnHostThreadEnd() override;
    void OnTimer(CTimerWrapper* aTimer) override;

    bool FindInCache_l(const std::string& aHost, CDnsRecord*& aRecord) const;
    bool TakeOverQueued_l(const std::string& aHost);
    int BeginResolve_l(const std::string& aHost);
    int SpawnDnsThread_l();
    int DoAsyncHostByName_l();
    void StartQueued_l();
    void FinishFirst_l(const Answer& aAnswer);
    void Resolved_l(const std::string& aHost, const Answer& aAnswer, bool aNotify);
    int TryAddObserver_l(const std::string& aHost, IObserver* aObserver);
    void NotifyObservers_l(int aError, const std::string& aHost);

    const Mode m_mode;
    CReactorThread* const m_hostingThread;
    CTimerWrapper m_cacheTimer;

    // Guards all that follows. It is not held while a lookup blocks or an observer is called.
    CMutexWrapper m_mutex;
    std::map<std::string, CSmartPointerT<CDnsRecord>> m_CacheRecords;
    std::list<std::string> m_PendingRecords;
    bool m_firstIsRunning = false;
    std::vector<CObserverAndListener> m_observers;
    DWORD m_lastSerial = 0;

    bool m_isSetUp = false;
    HWND m_dsnWindow = nullptr;
    HANDLE m_lookup = nullptr;
    std::vector<char> m_hostEntry = std::vector<char>(MAXGETHOSTSTRUCT);
    CThreadWrapper* m_dnsThread = nullptr;
};
