#pragma once

#include "Ravlin/core/msgqueue.h"
#include "Ravlin/core/threadwrapper.h"
#include "Ravlin/export.h"

#include <memory>

class COrderedListTimerQueue;

// A worker thread that sleeps on its message queue. What was posted before Stop is still handled.
class RAVLIN_API CMsgQueueTask : public CThreadWrapper {
public:
    CMsgQueueTask();
    ~CMsgQueueTask() override;

    int Stop(CTimeValueWrapper* aTimeout = nullptr) override;
    void OnThreadInit() override;
    void OnThreadRun() override;
    void OnRelease() override;
    IMsgQueue* GetMsgQueue() override;

protected:
    bool IsLooping() const { return m_looping; }
    void WaitAndProcessMsgs(const CTimeValueWrapper& aTimeout, DWORD aMaxCount);

    // Refuses further messages and releases those that the loop has left.
    void CloseQueue();

private:
    template <typename Task>
    friend class CStopMsgT;

    bool m_looping = false;
    CCondVariableMsgQueue m_queue;
};

// A worker thread that also hosts timers. They fire no more once it was told to stop.
class RAVLIN_API CTaskWrapper : public CMsgQueueTask {
public:
    CTaskWrapper();
    ~CTaskWrapper() override;

    void OnThreadInit() override;
    void OnThreadRun() override;
    void OnRelease() override;
    ITimerQueue* GetTimerQueue() override;

private:
    std::unique_ptr<COrderedListTimerQueue> m_timerQueue;
};
