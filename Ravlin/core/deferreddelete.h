#pragma once

#include "Ravlin/core/msg.h"
#include "Ravlin/core/threadwrapper.h"
#include "Ravlin/core/timerqueue.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"
#include "Tesmor/utiltemplate.h"

#include <memory>

// Deletes its owner, of which it is a member, at the calling thread's next timer pass.
template <typename Owner>
class CTimerDeleteT final : public ITimerHandler {
public:
    explicit CTimerDeleteT(Owner* aOwner) : m_owner(aOwner) {}

    // On a thread without a timer queue this fails, and the owner stays allocated.
    int Launch() {
        LOG_ASSERT_RETURN(!m_haveLaunched, RV_ERROR_ALREADY_INITIALIZED);
        m_haveLaunched = true;

        CThreadManager* manager = CThreadManager::Instance();
        CThreadWrapper* thread = manager ? manager->GetCurrentThread() : nullptr;
        ITimerQueue* timers = thread ? thread->GetTimerQueue() : nullptr;
        const int rv =
            timers ? timers->Schedule(this, nullptr, CTimeValueWrapper::s_zero, 1) : RV_ERROR_NULL_POINTER;
        if (rv == RV_OK || rv == RV_ERROR_FOUND)
            return RV_OK;
        LOG_TRACE(LOG_WARN, "CTimerDeleteT::Launch, Schedule() failed! rv=" << rv);
        return rv;
    }

    void OnTimeout(const CTimeValueWrapper& /*aNow*/, void* /*aArg*/) override { delete m_owner; }

private:
    Owner* const m_owner;
    bool m_haveLaunched = false;
};

// A reference count whose last release deletes the object only at the releasing thread's next timer pass, so
// that it may be released from inside its own callbacks. That thread must have a timer queue. A nested
// message loop (a modal dialog) runs timer passes too: code that may enter one holds a reference across it.
template <typename Mutex>
class CReferenceControlTimerDeleteT : public CReferenceControlT<Mutex> {
protected:
    void OnReferenceDestroy() override { m_delete.Launch(); }

private:
    CTimerDeleteT<CReferenceControlT<Mutex>> m_delete{this};
};

// Deletes its owner on another thread. Made with new; Launch hands it to that thread's queue. The owner is
// deleted exactly once: if the queue has stopped, at once on the calling thread.
template <typename Owner>
class CMsgDelT final : public IMsg {
public:
    explicit CMsgDelT(Owner* aOwner) : m_owner(aOwner) {}

    int Launch(CThreadWrapper* inThread) {
        LOG_ASSERT_RETURN(inThread, RV_ERROR_INVALID_ARG);
        LOG_ASSERT_RETURN(!m_haveLaunched, RV_ERROR_ALREADY_INITIALIZED);
        m_haveLaunched = true;

        IMsgQueue* queue = inThread->GetMsgQueue();
        const int rv = queue ? queue->Post(this) : RV_ERROR_NULL_POINTER;
        if (rv != RV_OK)
            LOG_TRACE(LOG_WARN, "CMsgDelT::Launch, PostEvent() failed! rv=" << rv);
        return rv;
    }

    int OnMsgHandled() override {
        m_owner.reset();
        return RV_OK;
    }

private:
    std::unique_ptr<Owner> m_owner;
    bool m_haveLaunched = false;
};

// Deletes aObject on aThread: at once if the caller runs there, or if there is no thread.
template <typename T>
void DeleteOnThread(T* aObject, CThreadWrapper* aThread) {
    if (!aThread || aThread->IsCurrent())
        delete aObject;
    else
        (new CMsgDelT<T>(aObject))->Launch(aThread);
}
