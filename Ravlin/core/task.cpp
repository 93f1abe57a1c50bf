#include "Ravlin/core/task.h"

#include "Ravlin/core/timerqueueimp.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"

namespace {

constexpr DWORD kMsgsBetweenTimerPasses = 5;

} // namespace

// Ends a task's loop after the batch in which it is taken.
template <typename Task>
class CStopMsgT final : public IMsg {
public:
    explicit CStopMsgT(Task& aTask) : m_task(aTask) {}

    int OnMsgHandled() override {
        m_task.m_looping = false;
        return RV_OK;
    }

private:
    Task& m_task;
};

CMsgQueueTask::CMsgQueueTask() = default;
CMsgQueueTask::~CMsgQueueTask() = default;

int CMsgQueueTask::Stop(CTimeValueWrapper* /*aTimeout*/) {
    const int rv = m_queue.Post(new CStopMsgT(*this));
    m_queue.Stop();
    MarkStopped();
    return rv;
}

void CMsgQueueTask::OnThreadInit() {
    m_queue.SetOwnerThread(GetCurrentThreadId());
    m_looping = true;
}

void CMsgQueueTask::OnThreadRun() {
    while (IsLooping())
        WaitAndProcessMsgs(CTimeValueWrapper::s_max, CMsgQueueBase::kAllMsgs);
    CloseQueue();
}

void CMsgQueueTask::OnRelease() {}

IMsgQueue* CMsgQueueTask::GetMsgQueue() {
    return &m_queue;
}

void CMsgQueueTask::WaitAndProcessMsgs(const CTimeValueWrapper& aTimeout, DWORD aMaxCount) {
    MsgList msgs;
    if (RV_SUCCEEDED(m_queue.PopOrWaitPendingMsgs(msgs, aTimeout, aMaxCount)))
        m_queue.ProcessMsgs(msgs);
}

void CMsgQueueTask::CloseQueue() {
    // The loop can end before the caller of Stop has got as far as closing the queue.
    m_queue.Stop();
    m_queue.DestoryPendingMsgs();
}

CTaskWrapper::CTaskWrapper() = default;
CTaskWrapper::~CTaskWrapper() = default;

void CTaskWrapper::OnThreadInit() {
    m_timerQueue = std::make_unique<COrderedListTimerQueue>();
    CMsgQueueTask::OnThreadInit();
}

void CTaskWrapper::OnThreadRun() {
    LOG_TRACE(LOG_INFO, "CTaskWrapper::OnThreadRun, Begin.");
    while (IsLooping()) {
        CTimeValueWrapper wait = CTimeValueWrapper::s_max;
        m_timerQueue->CheckExpire(&wait);
        WaitAndProcessMsgs(wait, kMsgsBetweenTimerPasses);
    }
    CloseQueue();
    LOG_TRACE(LOG_INFO, "CTaskWrapper::OnThreadRun, End.");
}

void CTaskWrapper::OnRelease() {}

ITimerQueue* CTaskWrapper::GetTimerQueue() {
    return m_timerQueue.get();
}
