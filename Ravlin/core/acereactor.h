#pragma once

#include "Ravlin/core/msgqueue.h"
#include "Ravlin/core/reactor.h"

#include <atomic>
#include <map>

class CTimerQueueBase;

// The queue of a reactor's thread. It wakes the reactor when a message arrives in an empty queue; the reactor
// keeps itself awake for as long as messages remain.
class CMsgQueueReactor final : public CMsgQueueByMutex {
public:
    explicit CMsgQueueReactor(IACEReactor& aReactor) : m_reactor(aReactor) {}

protected:
    bool Push(IMsg* aMsg) override;

private:
    IACEReactor& m_reactor;
};

// Which handler each socket has, and for which events.
class CEventHandlerRepository {
public:
    struct Element {
        bool IsCleared() const { return !handler; }

        IEventHandler* handler = nullptr;
        int mask = NULL_MASK;
    };

    int Open();
    void Close() { m_handlers.clear(); }

    int Find(int inFd, Element& aElement) const;

    // RV_ERROR_FOUND if it replaced an element.
    int Bind(int inFd, const Element& inEle);

    int UnBind(int inFd);

private:
    std::map<int, Element> m_handlers;
};

// The part of a reactor that does not depend on where events come from: it keeps the handlers, dispatches to
// them, and drives its thread's message queue and timers. It ignores events until it is opened and once it is
// stopped.
class CACEReactor : public IACEReactor {
public:
    // Called on the thread, whose queues are borrowed.
    int Open(CThreadWrapper* inBindThread) override;

    int RegisterHandler(IEventHandler* inEh, int inMask) override;
    int RemoveHandler(IEventHandler* inEh, int inMask) override;
    int StopEventLoop() override;
    int Close() override;

    virtual int GetPendingNum();

    // OS_INVALID_HANDLE stands for the message queue. aReason is only logged.
    int ProcessHandleEvent(int aHandle, int aMask, int aReason, bool aIsNotification);

    int ProcessTimerTick();

protected:
    // Called when a socket loses its last event and before it gets its first.
    virtual void OnHandleRemoved(int aHandle) = 0;
    virtual int OnHandleRegister(int aHandle, int aMask, IEventHandler* aHandler) = 0;

    std::atomic<bool> m_stopped{true};

private:
    using Element = CEventHandlerRepository::Element;

    int ProcessMsgQueue();
    int RemoveHandleWithoutFinding_i(const Element& aElement, int aHandle, int aMask);

    // Refreshes aElement, unless the socket has lost that handler.
    bool IsStillRegistered(int aHandle, Element& aElement) const;

    CMsgQueueByMutex* m_msgQueue = nullptr;
    CTimerQueueBase* m_timerQueue = nullptr;
    CEventHandlerRepository m_repository;
    bool m_draining = false;
    bool m_overlapSeen = false;
};
