#include "Ravlin/core/netthreadmgr.h"

#include "Ravlin/core/threadwrapper.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"

#include <vector>

CNetworkThreadManager::CNetworkThreadManager() {
    std::vector<CThreadWrapper*> threads;
    CThreadManager::Instance()->GetNetworkThreadList(threads);
    for (CThreadWrapper* thread : threads)
        m_threads.try_emplace(thread->GetId(), thread);
    LOG_TRACE_THIS(LOG_INFO, "CNetworkThreadManager::CNetworkThreadManager, num=" << threads.size());
}

CNetworkThreadManager::~CNetworkThreadManager() {
    LOG_TRACE_THIS(LOG_INFO, "CNetworkThreadManager::~CNetworkThreadManager");
}

CThreadInfo* CNetworkThreadManager::FindThread(DWORD aThreadId) {
    const auto found = m_threads.find(aThreadId);
    return found == m_threads.end() ? nullptr : &found->second;
}

int CNetworkThreadManager::GetThreadLoad(DWORD aThreadId, unsigned long& aLoad) {
    const CThreadInfo* info = FindThread(aThreadId);
    if (!info) {
        LOG_TRACE(LOG_WARN,
                  "CNetworkThreadManager::GetThreadLoad, network thread not found! threadid=" << aThreadId);
        return RV_ERROR_NOT_FOUND;
    }
    aLoad = info->load;
    return RV_OK;
}

int CNetworkThreadManager::LoadBalance(CThreadWrapper*& aThread, LBStrategy aStrategy,
                                       const std::string& inMulticastId) {
    switch (aStrategy) {
    case LB_CURRENT_THREAD:
        aThread = CThreadManager::Instance()->GetCurrentThread();
        return RV_OK;
    case LB_LEAST_LOAD:
        aThread = GetLeastLoadThread()->thread;
        return RV_OK;
    case LB_GROUP: {
        LOG_ASSERT_RETURN(inMulticastId.length(), RV_ERROR_FAILURE);
        CMutexGuardT guard(m_mutex);
        const auto [group, isNew] = m_groups.try_emplace(inMulticastId, GetLeastLoadThread()->thread);
        aThread = group->second.thread;
        LOG_TRACE_THIS(LOG_INFO, "CNetworkThreadManager::LoadBalance" << (isNew ? 2 : 3)
                                                                      << ", outThread=" << aThread->GetId()
                                                                      << ", inMulticastId=" << inMulticastId);
        return RV_OK;
    }
    }
    return RV_ERROR_FAILURE;
}

CThreadInfo* CNetworkThreadManager::GetLeastLoadThread() {
    CThreadInfo* least = nullptr;
    for (auto& [id, info] : m_threads) {
        if (!least || info.load < least->load)
            least = &info;
    }
    return least;
}

int CNetworkThreadManager::GetThreadOfLeastLeadWithGroupID(const std::string& strGroupID, DWORD& aThreadId,
                                                           unsigned long* aLoad) {
    LOG_ASSERT_RETURN(strGroupID.length(), RV_ERROR_FAILURE);
    CMutexGuardT guard(m_mutex);
    CThreadWrapper* thread = nullptr;
    if (const int rv = LoadBalance(thread, LB_GROUP, strGroupID); RV_FAILED(rv)) {
        LOG_TRACE(LOG_INFO, "CNetworkThreadManager::GetThreadOfLeastLeadWithGroupID, strGroupID="
                                << strGroupID << ",rv=" << rv);
        return rv;
    }

    aThreadId = thread->GetId();
    IncreaseThreadLoad(aThreadId, LB_GROUP, strGroupID, false);
    LOG_TRACE(LOG_INFO, "CNetworkThreadManager::GetThreadOfLeastLeadWithGroupID, strGroupID="
                            << strGroupID << ", outThreadID=" << aThreadId);
    if (aLoad)
        GetThreadLoad(aThreadId, *aLoad);
    return RV_OK;
}

void CNetworkThreadManager::ResetGroupIDWithThread(const std::string& strGroupID) {
    LOG_ASSERT_RETURN(strGroupID.length(), void());
    LOG_TRACE(LOG_INFO, "CNetworkThreadManager::ResetGroupIDWithThread, strGroupID=" << strGroupID);

    CMutexGuardT guard(m_mutex);
    const auto group = m_groups.find(strGroupID);
    if (group != m_groups.end())
        DecreaseThreadLoad(group->second.thread->GetId(), LB_GROUP, false, strGroupID);
}

int CNetworkThreadManager::IncreaseThreadLoad(DWORD aThreadId, LBStrategy aStrategy,
                                              const std::string& inMulticastId, bool /*aIsUdp*/) {
    LOG_TRACE_THIS(LOG_INFO, "CNetworkThreadManager::IncreaseThreadLoad, inThreadId="
                                 << aThreadId << ", inMulticastId=" << inMulticastId
                                 << ", inLBStrategy=" << aStrategy);
    CThreadInfo* info = FindThread(aThreadId);
    if (!info) {
        LOG_TRACE(LOG_WARN, "CNetworkThreadManager::IncreaseThreadLoad, network thread not found! threadid="
                                << aThreadId);
        return RV_ERROR_NOT_FOUND;
    }

    if (aStrategy == LB_GROUP) {
        LOG_ASSERT_RETURN(inMulticastId.length(), RV_ERROR_FAILURE);
        CMutexGuardT guard(m_mutex);
        ++m_groups.try_emplace(inMulticastId, info->thread).first->second.load;
    }
    ++info->load;
    return RV_OK;
}

int CNetworkThreadManager::DecreaseThreadLoad(DWORD aThreadId, LBStrategy aStrategy, bool /*aIsUdp*/,
                                              const std::string& inMulticastId) {
    LOG_TRACE_THIS(LOG_INFO, "CNetworkThreadManager::DecreaseThreadLoad, inThreadId="
                                 << aThreadId << ",inLBStrategy=" << aStrategy
                                 << ", inMulticastId=" << inMulticastId);
    CThreadInfo* info = FindThread(aThreadId);
    if (!info) {
        LOG_TRACE(LOG_WARN, "CNetworkThreadManager::DecreaseThreadLoad, network thread not found! threadid="
                                << aThreadId);
        return RV_ERROR_NOT_FOUND;
    }
    if (aStrategy != LB_GROUP) {
        --info->load;
        return RV_OK;
    }

    LOG_ASSERT_RETURN(inMulticastId.length(), RV_ERROR_FAILURE);
    --info->load;
    CMutexGuardT guard(m_mutex);
    const auto group = m_groups.find(inMulticastId);
    if (group == m_groups.end()) {
        LOG_TRACE(LOG_ERROR, "CNetworkThreadManager::DecreaseThreadLoad, multicastid not found! multicastid="
                                 << inMulticastId << " threadid=" << aThreadId);
        return RV_ERROR_NOT_FOUND;
    }
    if (--group->second.load <= 0) {
        m_groups.erase(group);
        LOG_TRACE(LOG_INFO, "CNetworkThreadManager::DecreaseThreadLoad, now load is 0! multicastid="
                                << inMulticastId << " threadid=" << aThreadId);
    }
    return RV_OK;
}

int CNetworkThreadManager::GetThreadBuffers(DWORD aThreadId, iovec*& aGatherArray, char*& aReceiveBuffer) {
    CThreadInfo* info = FindThread(aThreadId);
    if (!info)
        return RV_ERROR_NOT_FOUND;
    aGatherArray = info->gatherArray;
    aReceiveBuffer = info->receiveBuffer;
    return RV_OK;
}
