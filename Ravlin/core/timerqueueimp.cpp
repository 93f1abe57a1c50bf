#include "Ravlin/core/timerqueueimp.h"

#include "Tesmor/log.h"
#include "Tesmor/result.h"

#include <algorithm>

int CTimerQueueBase::Schedule(ITimerHandler* inTh, void* aArg, const CTimeValueWrapper& inInterval,
                              DWORD inCount) {
    LOG_ASSERT_RETURN(inTh, RV_ERROR_INVALID_ARG);
    LOG_ASSERT_RETURN(inInterval > CTimeValueWrapper::s_zero || inCount == 1, RV_ERROR_INVALID_ARG);

    const Node node{inTh, aArg, CTimeValueWrapper::GetTimeOfDay() + inInterval, inInterval,
                    inCount ? inCount : kUntilCancelled};
    return PushNode_l(node) ? RV_ERROR_FOUND : RV_OK;
}

int CTimerQueueBase::Cancel(ITimerHandler* inTh) {
    LOG_ASSERT_RETURN(inTh, RV_ERROR_INVALID_ARG);
    return EraseNode_l(inTh) ? RV_OK : RV_ERROR_NOT_FOUND;
}

int CTimerQueueBase::CheckExpire(CTimeValueWrapper* aWait) {
    const CTimeValueWrapper now = CTimeValueWrapper::GetTimeOfDay();
    int fired = 0;
    CTimeValueWrapper earliest;
    while (GetEarliestTime_l(earliest)) {
        if (earliest > now) {
            if (aWait)
                *aWait = earliest - now;
            return fired;
        }

        // A closed queue's handlers may already be gone.
        CMutexGuardT guard(m_calling);
        if (m_closed)
            break;
        Node node;
        PopFirstNode_l(node);
        if (node.remainingCount != kUntilCancelled)
            --node.remainingCount;
        if (node.remainingCount != 0) {
            while (node.expiry <= now)
                node.expiry = node.expiry + node.interval;
            RePushNode_l(node);
        }
        node.handler->OnTimeout(now, node.arg);
        ++fired;
    }
    if (aWait)
        *aWait = CTimeValueWrapper::s_max;
    return fired;
}

bool COrderedListTimerQueue::PushNode_l(const Node& aNode) {
    const bool replaced = EraseNode_l(aNode.handler);
    RePushNode_l(aNode);
    return replaced;
}

bool COrderedListTimerQueue::EraseNode_l(ITimerHandler* aHandler) {
    const auto found = std::find_if(m_nodes.begin(), m_nodes.end(),
                                    [aHandler](const Node& aNode) { return aNode.handler == aHandler; });
    if (found == m_nodes.end())
        return false;
    m_nodes.erase(found);
    return true;
}

void COrderedListTimerQueue::RePushNode_l(const Node& aNode) {
    const auto notEarlier = std::find_if(m_nodes.begin(), m_nodes.end(), [&aNode](const Node& aOther) {
        return aOther.expiry >= aNode.expiry;
    });
    m_nodes.insert(notEarlier, aNode);
}

bool COrderedListTimerQueue::PopFirstNode_l(Node& aNode) {
    LOG_ASSERT_RETURN(!m_nodes.empty(), false);
    aNode = m_nodes.front();
    m_nodes.pop_front();
    return true;
}

bool COrderedListTimerQueue::GetEarliestTime_l(CTimeValueWrapper& aTime) const {
    if (m_nodes.empty())
        return false;
    aTime = m_nodes.front().expiry;
    return true;
}
