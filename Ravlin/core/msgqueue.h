#pragma once

#include "Ravlin/core/msg.h"
#include "Ravlin/export.h"
#include "Tesmor/conditionvar.h"
#include "Tesmor/handle.h"
#include "Tesmor/mutex.h"
#include "Tesmor/platform.h"
#include "Tesmor/timevalue.h"

#include <atomic>
#include <list>

using MsgList = std::list<IMsg*>;

// The core of every message queue: first in, first out, without a limit and without a lock. Its owner thread
// takes the messages out and runs them. Messages that are still queued at its end are released unhandled.
class RAVLIN_API CMsgQueueBase : public IMsgQueue {
public:
    static constexpr DWORD kAllMsgs = MAXDWORD;

    CMsgQueueBase();
    CMsgQueueBase(const CMsgQueueBase&) = delete;
    CMsgQueueBase& operator=(const CMsgQueueBase&) = delete;

    int Post(IMsg* aMsg, int aPriority = 1) override;
    int Send(IMsg* aMsg) override;
    int GetPendingNum() override;
    ~CMsgQueueBase() override;

    // Handles and releases each message, in order.
    void ProcessMsgs(const MsgList& aMsgs);

    // Releases the queued messages without handling them.
    void DestoryPendingMsgs();

    // Called once, before other threads send to the queue.
    void SetOwnerThread(DWORD aThreadId);

    // From now on every new message is refused. Any thread may call it.
    void Stop() { m_stopped = true; }

protected:
    // The only two steps that touch the list; a variant wraps them in its lock. Neither calls a message.
    // Push answers false when the queue has stopped; PopPendingMsgs RV_ERROR_NOT_FOUND when it is empty.
    virtual bool Push(IMsg* aMsg);
    virtual int PopPendingMsgs(DWORD aMaxCount, MsgList& aMsgs, int* aRemaining = nullptr);

private:
    MsgList m_pendingMsgs;
    std::atomic<int> m_pendingCount{0};
    std::atomic<DWORD> m_ownerThreadId;

    // Signalled when the owner thread ends.
    CKernelHandle m_ownerThread;
    std::atomic<bool> m_stopped{false};
    CTimeValueWrapper m_lastBacklogCheck;
};

// A queue that any thread may post to.
class RAVLIN_API CMsgQueueByMutex : public CMsgQueueBase {
public:
    int PopPendingMsgs(DWORD aMaxCount, MsgList& aMsgs, int* aRemaining = nullptr) override;

protected:
    bool Push(IMsg* aMsg) override;

    CMutexWrapper m_mutex;
};

// The queue of a task thread, which sleeps on it.
class RAVLIN_API CCondVariableMsgQueue : public CMsgQueueByMutex {
public:
    // Moves up to aMaxCount messages to the end of aMsgs, first waiting for one if there is none.
    // CTimeValueWrapper::s_max waits without limit. RV_ERROR_NOT_FOUND if the queue is still empty.
    int PopOrWaitPendingMsgs(MsgList& aMsgs, const CTimeValueWrapper& aTimeout = CTimeValueWrapper::s_max,
                             DWORD aMaxCount = kAllMsgs);

protected:
    bool Push(IMsg* aMsg) override;

private:
    CConditionVarWrapper m_condition{m_mutex};
};
