#pragma once

#include "Ravlin/export.h"
#include "Tesmor/mutex.h"
#include "Tesmor/platform.h"

#include <map>
#include <memory>
#include <vector>

class CThreadWrapper;
class CTimeValueWrapper;
class IACEReactor;

// Owns the library's threads. The first Instance call starts the library: the caller becomes the main thread,
// whose messages and timers then run inside the application's own message loop. That call must complete
// before any other thread uses the library. At process exit the manager stops, joins and destroys every
// thread that it still holds, and deletes the singletons.
class RAVLIN_API CThreadManager {
public:
    enum ThreadType : int { TT_MAIN = 0, TT_NETWORK = 1, TT_TASK = 2 };

    // A thread without this bit is detached: it is deleted by Destory or at the end of its run, whichever is
    // later. The value 0 stands for TF_JOINABLE.
    enum ThreadFlag : int { TF_JOINABLE = 1 };

    // NULL when start-up failed (the next call tries again), and after the shut-down.
    static CThreadManager* Instance();

    // Takes effect only before the first Instance call. The default is one network thread.
    static int SetNetThreadNum(WORD aNetPoolSize);

    // The caller ends the thread with Stop, Join and Destory, or leaves that to the process's exit.
    int CreateTaskThread(CThreadWrapper*& aThread, int aWithTimerQueue = 1, ThreadFlag aFlag = TF_JOINABLE);

    int RegisterThread(CThreadWrapper* inThread);
    int UnregisterThread(CThreadWrapper* inThread);

    // NULL on a thread that the manager does not hold.
    CThreadWrapper* GetCurrentThread() const;

    CThreadWrapper* GetNetworkThread(DWORD aThreadId);
    CThreadWrapper* GetTaskThread(DWORD aThreadId);

    // Appends the network threads in ascending order of their ids.
    void GetNetworkThreadList(std::vector<CThreadWrapper*>& aThreads) const;

    CThreadWrapper* GetMainThread();
    CThreadWrapper* GetDefaultNetworkThread();

private:
    using ThreadMap = std::map<DWORD, CThreadWrapper*>;

    CThreadManager();
    ~CThreadManager();

    static void Destroy();
    static int EndThreadsBeforeExit();
    static int SocketStartup();
    static int SocketCleanup();

    int Initialize();
    int Release();
    int CreateNetworkThreadPool();
    int CreateReactorThread(std::unique_ptr<IACEReactor> aReactor, ThreadType aType,
                            CThreadWrapper*& aThread);
    int StopAllThreads(CTimeValueWrapper* aTimeout);
    int JoinAllThreads();

    // The task threads, then the network threads.
    std::vector<CThreadWrapper*> GetAllThreads() const;
    ThreadMap* GetMapOf(const CThreadWrapper& aThread);
    CThreadWrapper* Find(const ThreadMap& aThreads, DWORD aThreadId) const;

    bool m_initialized = false;
    mutable CRecursiveMutexWrapper m_mutex;
    ThreadMap m_networkThreads;
    ThreadMap m_taskThreads;
    CThreadWrapper* m_mainThread = nullptr;
    CThreadWrapper* m_defaultNetworkThread = nullptr;
};
