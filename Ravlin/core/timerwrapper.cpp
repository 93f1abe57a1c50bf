#include "Ravlin/core/timerwrapper.h"

#include "Ravlin/core/threadwrapper.h"
#include "Ravlin/core/timerqueueimp.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"

CTimerWrapper::~CTimerWrapper() {
    Cancel();
}

int CTimerWrapper::Schedule(CTimerWrapperSink* aSink, const CTimeValueWrapper& aInterval, DWORD aCount) {
    LOG_ASSERT_RETURN(aSink, RV_ERROR_INVALID_ARG);
    if (!m_thread) {
        CThreadManager* manager = CThreadManager::Instance();
        CThreadWrapper* thread = manager ? manager->GetCurrentThread() : nullptr;
        if (!thread || !thread->GetTimerQueue()) {
            LOG_TRACE_THIS(LOG_WARN, "CTimerWrapper::Schedule, timerQueue is null!");
            return RV_ERROR_NULL_POINTER;
        }
        m_thread = thread;
    }

    if (const int rv = Cancel(); RV_FAILED(rv)) {
        LOG_TRACE_THIS(LOG_WARN, "CTimerWrapper::Schedule, Cancel() failed! rv=" << rv);
        return rv;
    }
    if (!m_thread->IsCurrent()) {
        LOG_TRACE_THIS(LOG_ERROR,
                       "CTimerWrapper::Schedule, thread not match! open threadid=" << m_thread->GetId());
        return RV_ERROR_FAILURE;
    }

    const int rv = m_thread->GetTimerQueue()->Schedule(this, aSink, aInterval, aCount);
    if (RV_FAILED(rv) && rv != RV_ERROR_FOUND) {
        LOG_TRACE_THIS(LOG_ERROR, "CTimerWrapper::Schedule, can't schedule, rv=" << rv);
        return rv;
    }
    m_scheduled = true;
    m_remainingCount = aCount;
    return rv;
}

int CTimerWrapper::Cancel() {
    if (!m_scheduled)
        return RV_OK;

    if (m_thread->IsStopped()) {
        // A stopped thread's queue calls no handler, but it may be calling one now.
        auto* timers = static_cast<CTimerQueueBase*>(m_thread->GetTimerQueue());
        if (m_thread->IsCurrent()) {
            timers->Cancel(this);
        } else if (!m_thread->HasEnded()) {
            LOG_TRACE_THIS(LOG_INFO, "CTimerWrapper::Cancel, waits for the timer call of stopped thread="
                                         << m_thread->GetId());
            timers->WaitForCall();
        }
        return RV_ERROR_NOT_AVAILABLE;
    }
    if (!m_thread->IsCurrent()) {
        LOG_TRACE_THIS(LOG_ERROR, "CTimerWrapper::Cancel, thread not match! open threadid="
                                      << m_thread->GetId() << ", current thread=" << GetCurrentThreadId());
        return RV_ERROR_THREAD_NOT_MATCH;
    }

    m_scheduled = false;
    m_remainingCount = 0;
    return m_thread->GetTimerQueue()->Cancel(this);
}

int CTimerWrapper::Reset() {
    if (Cancel() == RV_ERROR_THREAD_NOT_MATCH)
        return RV_ERROR_THREAD_NOT_MATCH;

    // A stopped thread's timer is still marked as armed here.
    m_scheduled = false;
    m_thread = nullptr;
    return RV_OK;
}

void CTimerWrapper::OnTimeout(const CTimeValueWrapper& /*aNow*/, void* aSink) {
    LOG_ASSERT_RETURN(m_scheduled, void());
    if (m_remainingCount != 0 && --m_remainingCount == 0)
        m_scheduled = false;
    static_cast<CTimerWrapperSink*>(aSink)->OnTimer(this);
}
