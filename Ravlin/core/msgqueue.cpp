#include "Ravlin/core/msgqueue.h"

#include "Tesmor/handle.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"
#include "Tesmor/smartpointer.h"
#include "Tesmor/utiltemplate.h"

#include <iterator>

namespace {

constexpr CTimeValueWrapper kBacklogCheckInterval(3);
constexpr int kBacklogLimit = 100;

// Carries a message whose sender waits for it. The sender and the queue each hold a reference, so either may
// finish first.
class CSendMsg final : public IMsg, public CReferenceControlT<CMutexWrapper> {
public:
    explicit CSendMsg(IMsg* aMsg) : m_msg(aMsg) {}

    int OnMsgHandled() override { return m_result = m_msg->OnMsgHandled(); }

    void OnDelete() override {
        m_msg->OnDelete();
        SetEvent(m_done.Get());
        ReleaseReference();
    }

    // Gives up the sender's reference. A thread that ends, or is terminated, while it holds the message never
    // releases it, so the wait also ends with the thread.
    int WaitResultAndDeleteThis(const CKernelHandle& aThread) {
        const auto self = CSmartPointerT<CSendMsg>::Adopt(this);
        const HANDLE handles[] = {m_done.Get(), aThread.Get()};
        switch (WaitForMultipleObjects(aThread ? 2 : 1, handles, FALSE, INFINITE)) {
        case WAIT_OBJECT_0:
            return m_result;
        case WAIT_OBJECT_0 + 1:
            LOG_TRACE(LOG_WARN, "CRtMsgSync::WaitResultAndDeleteThis, the thread ended with the message.");
            return RV_ERROR_NOT_AVAILABLE;
        default:
            LOG_TRACE(LOG_ERROR, "CRtMsgSync::WaitResultAndDeleteThis, m_SendMsg.Wait() failed!");
            return RV_ERROR_FAILURE;
        }
    }

private:
    IMsg* const m_msg;
    const CKernelHandle m_done{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    int m_result = RV_ERROR_NOT_AVAILABLE;
};

} // namespace

CMsgQueueBase::CMsgQueueBase()
    : m_ownerThreadId(GetCurrentThreadId()), m_lastBacklogCheck(CTimeValueWrapper::GetTimeOfDay()) {}

CMsgQueueBase::~CMsgQueueBase() {
    Stop();
    DestoryPendingMsgs();
}

int CMsgQueueBase::Post(IMsg* aMsg, int /*aPriority*/) {
    if (!aMsg)
        return RV_ERROR_INVALID_ARG;
    if (Push(aMsg))
        return RV_OK;

    LOG_TRACE(LOG_WARN, "CMsgQueueBase::Post, stopped.");
    aMsg->OnDelete();
    return RV_ERROR_NOT_INITIALIZED;
}

int CMsgQueueBase::Send(IMsg* aMsg) {
    if (!aMsg)
        return RV_ERROR_INVALID_ARG;
    if (m_stopped) {
        LOG_TRACE(LOG_WARN, "CMsgQueueBase::Send, stopped.");
        aMsg->OnDelete();
        return RV_ERROR_INVALID_STATE;
    }
    if (GetCurrentThreadId() == m_ownerThreadId) {
        const int rv = aMsg->OnMsgHandled();
        aMsg->OnDelete();
        return rv;
    }

    CSmartPointerT<CSendMsg> wrapper(new CSendMsg(aMsg));
    if (RV_FAILED(Post(CSmartPointerT<CSendMsg>(wrapper).Detach()))) {
        // The queue has stopped since the check above.
        LOG_TRACE(LOG_WARN, "CMsgQueueBase::Send, stopped.");
        return RV_ERROR_INVALID_STATE;
    }
    return wrapper.Detach()->WaitResultAndDeleteThis(m_ownerThread);
}

void CMsgQueueBase::SetOwnerThread(DWORD aThreadId) {
    m_ownerThreadId = aThreadId;
    m_ownerThread.Reset(OpenThread(SYNCHRONIZE, FALSE, aThreadId));
}

int CMsgQueueBase::GetPendingNum() {
    return m_pendingCount;
}

void CMsgQueueBase::ProcessMsgs(const MsgList& aMsgs) {
    for (IMsg* msg : aMsgs) {
        msg->OnMsgHandled();
        msg->OnDelete();
    }
}

void CMsgQueueBase::DestoryPendingMsgs() {
    MsgList msgs;
    PopPendingMsgs(kAllMsgs, msgs);
    for (IMsg* msg : msgs)
        msg->OnDelete();
}

bool CMsgQueueBase::Push(IMsg* aMsg) {
    if (m_stopped)
        return false;
    m_pendingMsgs.push_back(aMsg);
    const int count = ++m_pendingCount;

    const CTimeValueWrapper now = CTimeValueWrapper::GetTimeOfDay();
    if (now - m_lastBacklogCheck > kBacklogCheckInterval) {
        if (count > kBacklogLimit)
            LOG_TRACE(LOG_ERROR, "CMsgQueueBase::Post, m_pendingCount=" << count);
        m_lastBacklogCheck = now;
    }
    return true;
}

int CMsgQueueBase::PopPendingMsgs(DWORD aMaxCount, MsgList& aMsgs, int* aRemaining) {
    if (m_pendingMsgs.empty())
        return RV_ERROR_NOT_FOUND;

    if (aMaxCount >= m_pendingMsgs.size())
        aMsgs.splice(aMsgs.end(), m_pendingMsgs);
    else
        aMsgs.splice(aMsgs.end(), m_pendingMsgs, m_pendingMsgs.begin(),
                     std::next(m_pendingMsgs.begin(), aMaxCount));
    m_pendingCount = static_cast<int>(m_pendingMsgs.size());
    if (aRemaining)
        *aRemaining = m_pendingCount;
    return RV_OK;
}

int CMsgQueueByMutex::PopPendingMsgs(DWORD aMaxCount, MsgList& aMsgs, int* aRemaining) {
    CMutexGuardT guard(m_mutex);
    return CMsgQueueBase::PopPendingMsgs(aMaxCount, aMsgs, aRemaining);
}

bool CMsgQueueByMutex::Push(IMsg* aMsg) {
    CMutexGuardT guard(m_mutex);
    return CMsgQueueBase::Push(aMsg);
}

int CCondVariableMsgQueue::PopOrWaitPendingMsgs(MsgList& aMsgs, const CTimeValueWrapper& aTimeout,
                                                DWORD aMaxCount) {
    CMutexGuardT guard(m_mutex);
    if (GetPendingNum() == 0) {
        const int rv = m_condition.Wait(aTimeout == CTimeValueWrapper::s_max ? nullptr : &aTimeout);
        if (RV_FAILED(rv) && rv != RV_ERROR_TIMEOUT) {
            LOG_TRACE(LOG_ERROR,
                      "CCondVariableMsgQueue::PopOrWaitPendingMsgs, m_pendingMsgs is not empty. nSize="
                          << GetPendingNum() << " rv=" << rv);
        }
    }
    return CMsgQueueBase::PopPendingMsgs(aMaxCount, aMsgs);
}

bool CCondVariableMsgQueue::Push(IMsg* aMsg) {
    if (!CMsgQueueByMutex::Push(aMsg))
        return false;
    m_condition.Signal();
    return true;
}
