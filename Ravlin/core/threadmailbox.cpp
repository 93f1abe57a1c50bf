#include "Ravlin/core/threadmailbox.h"

#include "Ravlin/core/threadwrapper.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"

int CThreadMailbox::Post(IMsg* aMsg) {
    if (!aMsg)
        return RV_ERROR_INVALID_ARG;
    CMutexGuardT guard(m_mutex);
    if (IMsgQueue* queue = m_thread ? m_thread->GetMsgQueue() : nullptr)
        return queue->Post(aMsg);
    guard.Unlock();

    LOG_TRACE(LOG_WARN, "CThreadMailbox::Post, the thread is gone.");
    aMsg->OnDelete();
    return RV_ERROR_NOT_INITIALIZED;
}

bool CThreadMailbox::IsStopped() const {
    CMutexGuardT guard(m_mutex);
    return !m_thread || m_thread->IsStopped();
}

bool CThreadMailbox::IsCurrent() const {
    CMutexGuardT guard(m_mutex);
    return m_thread && m_thread->IsCurrent();
}

void CThreadMailbox::Close() {
    CMutexGuardT guard(m_mutex);
    m_thread = nullptr;
}
