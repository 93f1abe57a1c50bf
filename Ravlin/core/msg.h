#pragma once

// A unit of work for another thread. Once given to a queue it belongs to that queue, which calls OnDelete
// exactly once: after OnMsgHandled, or without it when the queue refuses the message or its loop has ended.
class IMsg {
public:
    // Runs on the queue's thread. Only a caller of Send sees the result.
    virtual int OnMsgHandled() = 0;
    virtual void OnDelete() { delete this; }
    virtual ~IMsg() = default;
};

// The way into a thread. Any thread may call it; each sender's messages are handled in the order sent.
class IMsgQueue {
public:
    // Returns at once; RV_ERROR_NOT_INITIALIZED if the thread was told to stop. aPriority has no effect.
    virtual int Post(IMsg* aMsg, int aPriority = 1) = 0;

    // Waits for the message's result; on the queue's own thread the message runs in place. Gives
    // RV_ERROR_INVALID_STATE if the thread was told to stop, and RV_ERROR_NOT_AVAILABLE if it ends, or is
    // terminated, before the message has been handled and released. The caller must hold no lock that the
    // target thread may want.
    virtual int Send(IMsg* aMsg) = 0;

    virtual int GetPendingNum() = 0;
    virtual ~IMsgQueue() = default;
};
