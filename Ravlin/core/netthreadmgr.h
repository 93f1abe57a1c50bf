#pragma once

#include "Ravlin/core/lbstrategy.h"
#include "Ravlin/core/singleton.h"
#include "Tesmor/datapackage.h"
#include "Tesmor/mutex.h"
#include "Tesmor/platform.h"

#include <atomic>
#include <map>
#include <string>

class CThreadWrapper;

// The sizes of the I/O buffers that all sockets of one network thread share.
constexpr int kGatherArraySize = 1024;
constexpr int kReceiveBufferSize = 131072;

// The number of connections that a network thread carries, in all or for one group.
struct CThreadLoad {
    explicit CThreadLoad(CThreadWrapper* aThread) : thread(aThread) {}

    CThreadWrapper* const thread;
    std::atomic<long> load{0};
};

struct CThreadInfo : CThreadLoad {
    using CThreadLoad::CThreadLoad;

    iovec gatherArray[kGatherArraySize];
    char receiveBuffer[kReceiveBufferSize];
};

// Chooses the network thread of a new connection and counts the connections of each thread and group.
// Choosing does not count: whoever binds a connection to a thread does that. Any thread may call it.
class CNetworkThreadManager {
public:
    static CNetworkThreadManager* Instance() { return CSingletonT<CNetworkThreadManager>::Instance(); }

    CNetworkThreadManager();
    ~CNetworkThreadManager();

    int GetThreadLoad(DWORD aThreadId, unsigned long& aLoad);

    // Leaves aThread as it is on failure.
    int LoadBalance(CThreadWrapper*& aThread, LBStrategy aStrategy, const std::string& inMulticastId);

    // Ties go to the lowest thread id.
    CThreadInfo* GetLeastLoadThread();

    // Runs aCall while no other thread can place, count or take off a group's connection. A connection that
    // is placed and counted inside it cannot be parted from another of its group that comes at the same
    // moment. aCall must not wait for another thread.
    template <class Call>
    void Exclusively(Call aCall) {
        CMutexGuardT guard(m_mutex);
        aCall();
    }

    // Places the group and counts one connection on it, as one step; ResetGroupIDWithThread takes that one
    // off again.
    int GetThreadOfLeastLeadWithGroupID(const std::string& strGroupID, DWORD& aThreadId,
                                        unsigned long* aLoad);
    void ResetGroupIDWithThread(const std::string& strGroupID);

    // The group counts only with LB_GROUP. UDP connections weigh as much as any other.
    int IncreaseThreadLoad(DWORD aThreadId, LBStrategy aStrategy, const std::string& inMulticastId,
                           bool aIsUdp);
    int DecreaseThreadLoad(DWORD aThreadId, LBStrategy aStrategy, bool aIsUdp,
                           const std::string& inMulticastId);

    // The buffers may be used only on that thread, and only for the length of one operation.
    int GetThreadBuffers(DWORD aThreadId, iovec*& aGatherArray, char*& aReceiveBuffer);

private:
    CThreadInfo* FindThread(DWORD aThreadId);

    // Never changed after construction, and so read without the lock.
    std::map<DWORD, CThreadInfo> m_threads;

    CRecursiveMutexWrapper m_mutex;
    std::map<std::string, CThreadLoad> m_groups;
};
