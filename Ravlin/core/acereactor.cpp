#include "Ravlin/core/acereactor.h"

#include "Ravlin/core/threadwrapper.h"
#include "Ravlin/core/timerqueueimp.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"

#include <utility>

namespace {

// Few enough for socket events and timers to get their turn beside a long queue.
constexpr DWORD kMsgsPerNotification = 5;

constexpr int kInputEvents = ACCEPT_MASK | READ_MASK;
constexpr int kOutputEvents = CONNECT_MASK | WRITE_MASK;

bool IsVaildHandle(int aHandle) {
    return aHandle != OS_INVALID_HANDLE;
}

bool IsFailure(int aHandlerResult) {
    return aHandlerResult != IEventHandler::kHandled && aHandlerResult != IEventHandler::kBlocked;
}

} // namespace

bool CMsgQueueReactor::Push(IMsg* aMsg) {
    CMutexGuardT guard(m_mutex);
    const bool wasEmpty = GetPendingNum() == 0;
    const bool pushed = CMsgQueueBase::Push(aMsg);
    guard.Unlock();

    if (pushed && wasEmpty)
        m_reactor.NotifyHandler(nullptr, EVENTQUEUE_MASK);
    return pushed;
}

int CEventHandlerRepository::Open() {
    LOG_ASSERT_RETURN(m_handlers.empty(), RV_ERROR_ALREADY_INITIALIZED);
    return RV_OK;
}

int CEventHandlerRepository::Find(int inFd, Element& aElement) const {
    LOG_ASSERT_RETURN(IsVaildHandle(inFd), RV_ERROR_INVALID_ARG);
    const auto found = m_handlers.find(inFd);
    if (found == m_handlers.end())
        return RV_ERROR_NOT_FOUND;
    aElement = found->second;
    return RV_OK;
}

int CEventHandlerRepository::Bind(int inFd, const Element& inEle) {
    LOG_ASSERT_RETURN(IsVaildHandle(inFd), RV_ERROR_INVALID_ARG);
    LOG_ASSERT_RETURN(!inEle.IsCleared(), RV_ERROR_INVALID_ARG);
    return m_handlers.insert_or_assign(inFd, inEle).second ? RV_OK : RV_ERROR_FOUND;
}

int CEventHandlerRepository::UnBind(int inFd) {
    LOG_ASSERT_RETURN(IsVaildHandle(inFd), RV_ERROR_INVALID_ARG);
    m_handlers.erase(inFd);
    return RV_OK;
}

int CACEReactor::Open(CThreadWrapper* inBindThread) {
    LOG_ASSERT_RETURN(inBindThread, RV_ERROR_INVALID_ARG);
    LOG_ASSERT_RETURN(inBindThread->GetTimerQueue(), RV_ERROR_NOT_INITIALIZED);
    LOG_ASSERT_RETURN(inBindThread->GetMsgQueue(), RV_ERROR_NOT_INITIALIZED);

    m_timerQueue = static_cast<CTimerQueueBase*>(inBindThread->GetTimerQueue());
    m_msgQueue = static_cast<CMsgQueueByMutex*>(inBindThread->GetMsgQueue());
    m_msgQueue->SetOwnerThread(GetCurrentThreadId());
    return m_repository.Open();
}

int CACEReactor::RegisterHandler(IEventHandler* inEh, int inMask) {
    LOG_ASSERT_RETURN(inEh, RV_ERROR_INVALID_ARG);
    const int events = inMask & ALL_EVENTS_MASK;
    if (events == NULL_MASK) {
        LOG_TRACE(LOG_WARN, "CACEReactor::RegisterHandler, NULL_MASK. inMask=" << inMask);
        return RV_ERROR_INVALID_ARG;
    }

    const int handle = inEh->GetHandle();
    Element earlier;
    int rv = m_repository.Find(handle, earlier);
    if (rv == RV_ERROR_NOT_FOUND)
        rv = OnHandleRegister(handle, events, inEh);
    if (RV_FAILED(rv))
        return rv;
    if (earlier.handler == inEh && earlier.mask == events)
        return RV_OK;
    return m_repository.Bind(handle, {inEh, events});
}

int CACEReactor::RemoveHandler(IEventHandler* inEh, int inMask) {
    LOG_ASSERT_RETURN(inEh, RV_ERROR_INVALID_ARG);
    const int events = inMask & ALL_EVENTS_MASK;
    if (events == NULL_MASK) {
        LOG_TRACE(LOG_WARN, "CACEReactor::RemoveHandler, NULL_MASK. inMask=" << inMask);
        return RV_ERROR_INVALID_ARG;
    }

    const int handle = inEh->GetHandle();
    Element element;
    const int rv = m_repository.Find(handle, element);
    return RV_FAILED(rv) ? rv : RemoveHandleWithoutFinding_i(element, handle, events);
}

int CACEReactor::RemoveHandleWithoutFinding_i(const Element& aElement, int aHandle, int aMask) {
    const int remaining = aElement.mask & ~(aMask & ALL_EVENTS_MASK);
    if (remaining == aElement.mask) {
        LOG_TRACE(LOG_WARN, "CACEReactor::RemoveHandleWithoutFinding_i, mask is equal. inMask=" << aMask);
        return RV_OK;
    }
    if (remaining != NULL_MASK)
        return m_repository.Bind(aHandle, {aElement.handler, remaining});

    if (const int rv = m_repository.UnBind(aHandle); RV_FAILED(rv)) {
        LOG_TRACE(LOG_WARN, "CACEReactor::RemoveHandleWithoutFinding_i, UnBind() failed! inFd=0x"
                                << CLogWrapper::HEX << aHandle << " inMask=" << aMask << " rv=" << rv);
    }
    OnHandleRemoved(aHandle);
    if (aMask & SHOULD_CALL)
        aElement.handler->OnClose(aHandle, aElement.mask);
    return RV_OK;
}

int CACEReactor::StopEventLoop() {
    m_stopped = true;
    if (m_msgQueue)
        m_msgQueue->Stop();
    return RV_OK;
}

int CACEReactor::Close() {
    m_repository.Close();
    return RV_OK;
}

int CACEReactor::GetPendingNum() {
    return m_msgQueue ? m_msgQueue->GetPendingNum() : 0;
}

int CACEReactor::ProcessHandleEvent(int aHandle, int aMask, int aReason, bool aIsNotification) {
    if (m_stopped)
        return RV_OK;
    if (aHandle == OS_INVALID_HANDLE)
        return ProcessMsgQueue();

    Element element;
    if (const int rv = m_repository.Find(aHandle, element); RV_FAILED(rv))
        return rv;
    if (aMask & CLOSE_MASK) {
        RemoveHandleWithoutFinding_i(element, aHandle, ALL_EVENTS_MASK | SHOULD_CALL);
        return RV_ERROR_FAILURE;
    }

    const int events = element.mask & aMask;
    if (events == NULL_MASK && !aIsNotification) {
        LOG_TRACE(LOG_WARN, "CACEReactor::ProcessHandleEvent, mask not registered. fd=0x"
                                << CLogWrapper::HEX << aHandle << " inMask=" << aMask
                                << " m_Mask=" << element.mask << " inReason=" << aReason);
    }

    int result = IEventHandler::kHandled;
    if (events & kInputEvents)
        result = element.handler->OnInput(aHandle);
    if ((events & kOutputEvents) && !IsFailure(result) && IsStillRegistered(aHandle, element))
        result = element.handler->OnOutput(aHandle);

    if (!IsFailure(result))
        return result == IEventHandler::kBlocked ? RV_ERROR_PENDING : RV_OK;
    if (IsStillRegistered(aHandle, element))
        RemoveHandleWithoutFinding_i(element, aHandle, ALL_EVENTS_MASK | SHOULD_CALL);
    return RV_ERROR_FAILURE;
}

bool CACEReactor::IsStillRegistered(int aHandle, Element& aElement) const {
    Element current;
    if (RV_FAILED(m_repository.Find(aHandle, current)) || current.handler != aElement.handler)
        return false;
    aElement = current;
    return true;
}

int CACEReactor::ProcessMsgQueue() {
    // A message that runs a nested loop must not be overtaken by the messages behind it.
    if (m_draining) {
        LOG_TRACE(LOG_ERROR, "CACEReactor::ProcessHandleEvent() should not be overlapped here!");
        m_overlapSeen = true;
        return RV_OK;
    }

    m_draining = true;
    MsgList msgs;
    int remaining = 0;
    const int rv = m_msgQueue->PopPendingMsgs(kMsgsPerNotification, msgs, &remaining);
    m_msgQueue->ProcessMsgs(msgs);
    m_draining = false;

    if (std::exchange(m_overlapSeen, false) || remaining > 0)
        NotifyHandler(nullptr, EVENTQUEUE_MASK);
    return rv;
}

int CACEReactor::ProcessTimerTick() {
    if (m_stopped)
        return RV_OK;
    LOG_ASSERT_RETURN(m_timerQueue, RV_ERROR_NOT_INITIALIZED);
    m_timerQueue->CheckExpire();
    return RV_OK;
}
