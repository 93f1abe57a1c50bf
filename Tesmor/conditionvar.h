#pragma once

#include "Tesmor/export.h"
#include "Tesmor/handle.h"
#include "Tesmor/mutex.h"
#include "Tesmor/timevalue.h"

// A condition variable that also works on Windows XP. The mutex is borrowed and must outlive it. A waiter may
// wake without cause, so it tests its condition in a loop.
class TESMOR_API CConditionVarWrapper {
public:
    explicit CConditionVarWrapper(CMutexWrapper& aMutex);
    ~CConditionVarWrapper();

    // Call with the mutex held once; it is held again on return. The time-out is relative, and null means no
    // limit. Gives RV_OK, RV_ERROR_TIMEOUT or RV_ERROR_FAILURE.
    int Wait(const CTimeValueWrapper* aTimeout = nullptr);

    // Wakes one waiter. With nobody waiting the signal is lost.
    int Signal();

    // Call with the mutex held. Wakes all waiters, and returns when each of them has noticed.
    int Broadcast();

private:
    CMutexWrapper& m_mutex;
    CKernelHandle m_semaphore;
    CKernelHandle m_allWoken;

    CMutexWrapper m_waiterLock; // Guards the two members below.
    long m_waiters = 0;
    bool m_broadcasting = false;
};
