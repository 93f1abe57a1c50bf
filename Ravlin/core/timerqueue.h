#pragma once

#include "Tesmor/platform.h"
#include "Tesmor/timevalue.h"

class ITimerHandler {
public:
    // aNow is the time at which the expiry pass began. The handler may cancel, re-arm or delete itself.
    virtual void OnTimeout(const CTimeValueWrapper& aNow, void* aArg) = 0;
    virtual ~ITimerHandler() = default;
};

// The timers of one thread, used only on that thread. A handler is borrowed, has at most one timer, and must
// cancel it before it goes away.
class ITimerQueue {
public:
    // Fires aCount times, or until cancelled if aCount is 0; only a one-shot timer may have a zero interval.
    // RV_ERROR_FOUND is a success too: the handler's earlier timer was replaced.
    virtual int Schedule(ITimerHandler* aHandler, void* aArg, const CTimeValueWrapper& aInterval,
                         DWORD aCount) = 0;

    // RV_ERROR_NOT_FOUND if the handler has no timer.
    virtual int Cancel(ITimerHandler* aHandler) = 0;

    virtual ~ITimerQueue() = default;
};
