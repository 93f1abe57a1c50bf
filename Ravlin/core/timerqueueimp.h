#pragma once

#include "Ravlin/core/timerqueue.h"
#include "Tesmor/mutex.h"

#include <atomic>
#include <list>

// The rules of a timer queue, over an order of nodes that a derived class keeps. Used by one thread only,
// except for Close and WaitForCall.
class CTimerQueueBase : public ITimerQueue {
public:
    int Schedule(ITimerHandler* inTh, void* aArg, const CTimeValueWrapper& inInterval,
                 DWORD inCount) override;
    int Cancel(ITimerHandler* inTh) override;

    // Fires the timers that are due and returns their number. A periodic timer keeps its phase and skips the
    // periods it missed. aWait receives the time until the next timer, or CTimeValueWrapper::s_max.
    int CheckExpire(CTimeValueWrapper* aWait = nullptr);

    // From now on no handler is called, though the timers stay queued. Any thread may close the queue.
    void Close() { m_closed = true; }

    // Returns once the handler that the owner thread may be calling has returned; on the owner thread itself
    // at once. After Close, no handler is called once this has returned.
    void WaitForCall() { CMutexGuardT guard(m_calling); }

protected:
    static constexpr DWORD kUntilCancelled = MAXDWORD;

    struct Node {
        ITimerHandler* handler = nullptr;
        void* arg = nullptr;
        CTimeValueWrapper expiry;
        CTimeValueWrapper interval;
        DWORD remainingCount = 0;
    };

    // True if it replaced a node of the same handler.
    virtual bool PushNode_l(const Node& aNode) = 0;

    // False if the handler has no node.
    virtual bool EraseNode_l(ITimerHandler* aHandler) = 0;

    // For a node whose handler is known to have no other.
    virtual void RePushNode_l(const Node& aNode) = 0;

    // Both answer false when there is no node.
    virtual bool PopFirstNode_l(Node& aNode) = 0;
    virtual bool GetEarliestTime_l(CTimeValueWrapper& aTime) const = 0;

private:
    // Held by the owner thread for each call of a handler, and taken again by a nested pass.
    CRecursiveMutexWrapper m_calling;
    std::atomic<bool> m_closed{false};
};

// Keeps the timers in a list, earliest first; among timers with one expiry time the newest comes first.
class COrderedListTimerQueue final : public CTimerQueueBase {
protected:
    bool PushNode_l(const Node& aNode) override;
    bool EraseNode_l(ITimerHandler* aHandler) override;
    void RePushNode_l(const Node& aNode) override;
    bool PopFirstNode_l(Node& aNode) override;
    bool GetEarliestTime_l(CTimeValueWrapper& aTime) const override;

private:
    std::list<Node> m_nodes;
};
