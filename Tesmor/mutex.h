#pragma once

#include "Tesmor/platform.h"

// The three lock types share one interface, so that a template can be given a real lock or none.

class CMutexWrapper {
public:
    CMutexWrapper() { InitializeCriticalSection(&m_section); }
    CMutexWrapper(const CMutexWrapper&) = delete;
    CMutexWrapper& operator=(const CMutexWrapper&) = delete;
    ~CMutexWrapper() { DeleteCriticalSection(&m_section); }

    void Lock() { EnterCriticalSection(&m_section); }
    void Unlock() { LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section;
};

// May be locked again by the thread that holds it, and is free after as many Unlock calls. A critical section
// counts that depth by itself; the separate type keeps such a lock away from a condition variable, which
// gives up one level only.
class CRecursiveMutexWrapper : private CMutexWrapper {
public:
    using CMutexWrapper::Lock;
    using CMutexWrapper::Unlock;
};

// No lock at all, for objects that one thread uses.
class CSingleThreadMutexWrapper {
public:
    void Lock() {}
    void Unlock() {}
};

// Holds a lock until the end of the scope. Unlock and Lock leave it for a while.
template <class Mutex>
class CMutexGuardT {
public:
    explicit CMutexGuardT(Mutex& aMutex) : m_mutex(aMutex) { Lock(); }
    CMutexGuardT(const CMutexGuardT&) = delete;
    CMutexGuardT& operator=(const CMutexGuardT&) = delete;
    ~CMutexGuardT() { Unlock(); }

    void Lock() {
        if (!m_locked)
            m_mutex.Lock();
        m_locked = true;
    }

    void Unlock() {
        if (m_locked)
            m_mutex.Unlock();
        m_locked = false;
    }

private:
    Mutex& m_mutex;
    bool m_locked = false;
};
