#pragma once

#include "Ravlin/core/msg.h"
#include "Tesmor/mutex.h"

class CThreadWrapper;

// The way to a thread for objects that may outlive it. Once the thread is given up, it refuses every message
// and counts as stopped; until then the thread cannot go while a message is being posted. Any thread may use
// it.
//
// The thread wrapper makes its mailbox and holds one share of it; whoever keeps a way to the thread, such as
// a thread proxy for its user, holds another (CThreadWrapper::GetMailbox), so the mailbox outlives the
// thread. Stopping the thread stops its queue first: from then on a Post still reaches the queue, which
// refuses the message and deletes it. Destory closes the mailbox next, before the wrapper leaves the thread
// manager and goes; the close takes the mailbox's lock, so it waits for a Post under way, and afterwards the
// mailbox refuses by itself without touching the thread. A wrapper deleted without Destory closes it in its
// own destructor, once what derives from it has gone; so nothing may post to a thread that is deleted that
// way.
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
