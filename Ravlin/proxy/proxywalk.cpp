#include "Ravlin/proxy/proxywalk.h"

#include "Ravlin/core/callmsg.h"
#include "Ravlin/core/threadmgr.h"
#include "Tesmor/log.h"

#include <algorithm>
#include <utility>

CProxyWaiter::CProxyWaiter(IObserver& aObserver)
    : m_observer(&aObserver), m_thread(CThreadManager::Instance()->GetCurrentThread()) {
    LOG_ASSERT(m_thread);
}

void CProxyWaiter::Notify() {
    CMutexGuardT guard(m_mutex);
    if (!m_thread)
        return;
    PostCall(m_thread, [self = CSmartPointerT<CProxyWaiter>(this)] {
        if (IObserver* observer = std::exchange(self->m_observer, nullptr))
            observer->OnObserve(kProxyManagerTopic, nullptr);
    });
}

void CProxyWaiter::Cancel() {
    m_observer = nullptr;
    CMutexGuardT guard(m_mutex);
    m_thread = nullptr;
}

void CProxyWalk::Reset() {
    StopWaiting();
    m_candidates.clear();
    m_nextCandidate = 0;
    m_nextSource = 0;
}

void CProxyWalk::AddCandidate(const CSmartPointerT<CHttpProxyInfo>& aProxy) {
    if (std::find(m_candidates.begin(), m_candidates.end(), aProxy.Get()) == m_candidates.end())
        m_candidates.push_back(aProxy);
}

CSmartPointerT<CProxyWaiter> CProxyWalk::StartWaiting() {
    m_waiter = new CProxyWaiter(m_observer);
    return m_waiter;
}

void CProxyWalk::StopWaiting() {
    if (m_waiter)
        m_waiter->Cancel();
    m_waiter.Reset();
}
