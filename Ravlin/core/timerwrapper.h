#pragma once

#include "Ravlin/core/timerqueue.h"
#include "Ravlin/export.h"

class CThreadWrapper;
class CTimerWrapper;

class CTimerWrapperSink {
public:
    // May cancel, re-arm or delete the timer.
    virtual void OnTimer(CTimerWrapper* aTimer) = 0;
    virtual ~CTimerWrapperSink() = default;
};

// A timer, usually a member of its sink. It binds to the thread that first schedules it, fires there and
// refuses every other thread. While armed it must be destroyed on that thread, or on any thread between that
// thread's Stop and its Destory. A stopped thread fires no timer; a timer destroyed elsewhere meanwhile waits
// for the call that its thread may be making to a timer at that moment, so a handler of a stopped thread must
// not wait for the thread that destroys a timer of it.
class RAVLIN_API CTimerWrapper : public ITimerHandler {
public:
    CTimerWrapper() = default;
    CTimerWrapper(const CTimerWrapper&) = delete;
    CTimerWrapper& operator=(const CTimerWrapper&) = delete;
    ~CTimerWrapper() override;

    // Fires aCount times, or until cancelled if aCount is 0. An armed timer starts afresh. The sink is
    // borrowed.
    int Schedule(CTimerWrapperSink* aSink, const CTimeValueWrapper& aInterval, DWORD aCount);

    // On a stopped thread RV_ERROR_NOT_AVAILABLE: the timer stays armed but never fires.
    int Cancel();

    // Cancels and unbinds, so that another thread may schedule the timer next.
    int Reset();

    // Already false inside the last firing.
    bool IsScheduled() const { return m_scheduled; }

protected:
    void OnTimeout(const CTimeValueWrapper& aNow, void* aSink) override;

private:
    bool m_scheduled = false;
    CThreadWrapper* m_thread = nullptr;
    DWORD m_remainingCount = 0;
};
