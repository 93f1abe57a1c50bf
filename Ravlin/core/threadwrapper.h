#pragma once

#include "Ravlin/core/threadmgr.h"
#include "Ravlin/export.h"
#include "Tesmor/handle.h"
#include "Tesmor/platform.h"

#include <atomic>
#include <memory>

class CThreadMailbox;
class IMsgQueue;
class ITimerQueue;

inline bool IsThreadEqual(DWORD aFirstId, DWORD aSecondId) {
    return aFirstId == aSecondId;
}

// One thread of the library. Made with new and ended by Stop, Join and Destory. Its message queue may be used
// from any thread for as long as the wrapper exists; its reactor and timer queue only on the thread itself.
class RAVLIN_API CThreadWrapper {
public:
    CThreadWrapper();
    CThreadWrapper(const CThreadWrapper&) = delete;
    CThreadWrapper& operator=(const CThreadWrapper&) = delete;

    // Starts the thread and returns once its OnThreadInit has run. TT_MAIN adopts the caller instead.
    virtual int Create(CThreadManager::ThreadType aType,
                       CThreadManager::ThreadFlag aFlag = CThreadManager::TF_JOINABLE);

    // Asks the loop to end, without waiting for it.
    virtual int Stop(CTimeValueWrapper* aTimeout = nullptr);

    virtual void OnThreadInit();
    virtual void OnThreadRun() = 0;
    virtual void OnRelease() = 0;
    virtual int GetThreadLoad(unsigned long& aLoad);
    virtual IMsgQueue* GetMsgQueue();
    virtual IACEReactor* GetReactor();
    virtual ITimerQueue* GetTimerQueue();
    virtual ~CThreadWrapper();

    DWORD GetId() const;

    // INVALID_HANDLE_VALUE for the main thread, and after Join.
    HANDLE GetHandle() const;

    CThreadManager::ThreadType GetType() const;
    bool IsStopped() const;

    // Once Join has seen the thread end, or for a thread that was never started; false for the main thread.
    // Any thread may ask.
    bool HasEnded() const;

    // Whether the caller runs on this thread. Takes no lock.
    bool IsCurrent() const { return IsThreadEqual(m_id, GetCurrentThreadId()); }

    // Waits for the thread's end. A thread that outlasts the wait is terminated, and its queue refuses from
    // then on: RV_ERROR_TIMEOUT.
    int Join(unsigned long aMilliseconds = INFINITE);

    // Gives the wrapper up. A joinable thread must have been joined. The reason is only logged.
    int Destory(int aReason);

    // For objects that may outlive the wrapper.
    const std::shared_ptr<CThreadMailbox>& GetMailbox() const { return m_mailbox; }

protected:
    // Also closes the timer queue, whose handlers may go from now on.
    void MarkStopped();

private:
    static unsigned __stdcall ThreadProc(void* aWrapper);

    int StartThread(CThreadManager::ThreadFlag aFlag);

    // Called once by the owner and once by the thread; true for the one that must delete a detached wrapper.
    bool IsLastToLeave() { return ++m_endCount >= 2; }

    DWORD m_id = 0;
    CKernelHandle m_handle;
    CThreadManager::ThreadType m_type = static_cast<CThreadManager::ThreadType>(-1);
    bool m_joinable = true;
    bool m_registered = false;
    std::atomic<bool> m_stopped{false};
    // Read by any thread, while Join waits with the handle.
    std::atomic<bool> m_hasEnded{true};
    CKernelHandle m_startEvent;
    std::atomic<int> m_endCount{0};
    const std::shared_ptr<CThreadMailbox> m_mailbox;
};
