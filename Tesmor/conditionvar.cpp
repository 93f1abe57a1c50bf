#include "Tesmor/conditionvar.h"

#include "Tesmor/log.h"
#include "Tesmor/result.h"

#include <algorithm>
#include <climits>

namespace {

DWORD ToWaitMsec(const CTimeValueWrapper* aTimeout) {
    if (!aTimeout)
        return INFINITE;
    constexpr auto kLongest = CTimeValueWrapper::FromMsec(INFINITE - 1);
    return static_cast<DWORD>(std::clamp(*aTimeout, CTimeValueWrapper::s_zero, kLongest).GetTotalInMsec());
}

} // namespace

CConditionVarWrapper::CConditionVarWrapper(CMutexWrapper& aMutex)
    : m_mutex(aMutex),
      m_semaphore(CreateSemaphoreA(nullptr, 0, LONG_MAX, nullptr)),
      m_allWoken(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
    if (!m_allWoken)
        LOG_TRACE(LOG_ERROR, "CConditionVarWrapper::CConditionVarWrapper, CreateEventA() failed! err="
                                 << GetLastError());
}

CConditionVarWrapper::~CConditionVarWrapper() {
    if (!CloseHandle(m_allWoken.Detach()))
        LOG_TRACE(LOG_ERROR, "CConditionVarWrapper::~CConditionVarWrapper, CloseHandle() failed! err="
                                 << GetLastError());
}

int CConditionVarWrapper::Wait(const CTimeValueWrapper* aTimeout) {
    CMutexGuardT waiterGuard(m_waiterLock);
    ++m_waiters;
    waiterGuard.Unlock();

    const DWORD msec = ToWaitMsec(aTimeout);
    m_mutex.Unlock();
    const DWORD waited = WaitForSingleObject(m_semaphore.Get(), msec);
    const DWORD error = GetLastError();

    waiterGuard.Lock();
    const bool lastOfBroadcast = --m_waiters == 0 && m_broadcasting;
    waiterGuard.Unlock();

    int result = RV_OK;
    if (waited == WAIT_TIMEOUT) {
        result = RV_ERROR_TIMEOUT;
    } else if (waited != WAIT_OBJECT_0) {
        LOG_TRACE(LOG_ERROR, "CConditionVarWrapper::Wait, WaitForSingleObject() failed! result="
                                 << waited << " err=" << error);
        result = RV_ERROR_FAILURE;
    }
    if (lastOfBroadcast && !SetEvent(m_allWoken.Get()))
        LOG_TRACE(LOG_ERROR, "CConditionVarWrapper::Wait, SetEvent() failed! err=" << GetLastError());

    m_mutex.Lock();
    return result;
}

int CConditionVarWrapper::Signal() {
    CMutexGuardT waiterGuard(m_waiterLock);
    const bool anyoneWaits = m_waiters > 0;
    waiterGuard.Unlock();
    return !anyoneWaits || ReleaseSemaphore(m_semaphore.Get(), 1, nullptr) ? RV_OK : RV_ERROR_FAILURE;
}

int CConditionVarWrapper::Broadcast() {
    CMutexGuardT waiterGuard(m_waiterLock);
    if (m_waiters == 0)
        return RV_OK;
    if (!ReleaseSemaphore(m_semaphore.Get(), m_waiters, nullptr))
        return RV_ERROR_FAILURE;
    m_broadcasting = true;
    waiterGuard.Unlock();

    // The caller keeps the mutex meanwhile, so no new waiter can take a count that is meant for an old one.
    const DWORD waited = WaitForSingleObject(m_allWoken.Get(), INFINITE);
    if (waited != WAIT_OBJECT_0) {
        LOG_TRACE(LOG_ERROR, "CConditionVarWrapper::Broadcast, WaitForSingleObject() failed! result="
                                 << waited << " err=" << GetLastError());
    }

    waiterGuard.Lock();
    m_broadcasting = false;
    return waited == WAIT_OBJECT_0 ? RV_OK : RV_ERROR_FAILURE;
}
