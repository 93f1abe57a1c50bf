#pragma once

#include "Ravlin/message/httpproxyinfo.h"
#include "Ravlin/transport/observer.h"
#include "Tesmor/smartpointer.h"

#include <vector>

// What a waiting walk's observer is told when the proxy manager can answer.
constexpr char kProxyManagerTopic[] = "HttpProxyManager";

class CThreadWrapper;

// Carries one notification from any thread to an observer on the thread that made the waiter.
class CProxyWaiter final : public CReferenceControlT<CMutexWrapper> {
public:
    explicit CProxyWaiter(IObserver& aObserver);

    void Notify();

    // On the observer's thread. Stops a notification even if it is already queued.
    void Cancel();

private:
    IObserver* m_observer;
    // Keeps Notify from posting to a thread that may end as soon as Cancel has returned.
    CMutexWrapper m_mutex;
    CThreadWrapper* m_thread;
};

// How far one request or tunnel has come through the proxies for its destination. Each keeps a walk of its
// own and passes it to CProxyManager, so none takes a candidate from another.
//
// Lives on its owner's thread. After PROXY_LOOKUP_PENDING the observer is called once, from that thread's
// message queue, unless the walk is reset or destroyed first.
class CProxyWalk {
public:
    explicit CProxyWalk(IObserver& aObserver) : m_observer(aObserver) {}
    ~CProxyWalk() { StopWaiting(); }
    CProxyWalk(const CProxyWalk&) = delete;
    CProxyWalk& operator=(const CProxyWalk&) = delete;

    // Stops waiting and goes back to before the first candidate. It never touches the manager, so it is safe
    // while that is being made and after it is gone.
    void Reset();

private:
    friend class CProxyManager;

    bool HasUntried() const { return m_nextCandidate < m_candidates.size(); }
    void AddCandidate(const CSmartPointerT<CHttpProxyInfo>& aProxy);
    CSmartPointerT<CProxyWaiter> StartWaiting();
    void StopWaiting();

    IObserver& m_observer;
    CSmartPointerT<CProxyWaiter> m_waiter;
    std::vector<CSmartPointerT<CHttpProxyInfo>> m_candidates;
    size_t m_nextCandidate = 0;
    size_t m_nextSource = 0;
};
