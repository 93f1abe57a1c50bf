#pragma once

#include "Ravlin/core/smartpointer.h"
#include "Ravlin/message/httpproxyinfo.h"
#include "Ravlin/transport/observer.h"

#include <vector>

// What a waiting walk's observer is told when the proxy manager can answer.
constexpr char kProxyManagerTopic[] = "HttpProxyManager";

class CProxyWaiter;

// How far one request or tunnel has come through the proxies for its destination. Each keeps a walk of its
// own and passes it to CProxyManager, so none takes a candidate from another.
//
// Lives on its owner's thread. After PROXY_LOOKUP_PENDING the observer is called once, from that thread's
// message queue, unless the walk is reset or destroyed first.
class CProxyWalk {
public:
    explicit CProxyWalk(IObserver& aObserver);
    ~CProxyWalk();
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
