#pragma once

#include "Ravlin/core/msg.h"
#include "Tesmor/mutex.h"

class CThreadWrapper;

// The way to a thread for objects that may outlive it. Once the thread is given up, it refuses every message
// and counts as stopped; until then the thread cannot go while a message is being posted. Any thread may use
// it.
class CThreadMailbox {
public:
    explicit CThreadMailbox(CThreadWrapper& aThread) : m_thread(&aThread) {}
    CThreadMailbox(const CThreadMailbox&) = delete;
    CThreadMailbox& operator=(const CThreadMailbox&) = delete;

    // As IMsgQueue::Post; RV_ERROR_NOT_INITIALIZED once the thread is gone.
    int Post(IMsg* aMsg);

    bool IsStopped() const;
    bool IsCurrent() const;

    // Called by the thread before it goes.
    void Close();

private:
    mutable CRecursiveMutexWrapper m_mutex;
    CThreadWrapper* m_thread;
};
