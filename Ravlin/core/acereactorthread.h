#pragma once

#include "Ravlin/core/reactor.h"
#include "Ravlin/core/threadwrapper.h"
#include "Tesmor/result.h"

#include <memory>

class CMsgQueueReactor;
class COrderedListTimerQueue;

// Keeps something on a network thread that only that thread can take down, such as a window.
class IThreadGuest {
public:
    // Called once, on the thread, when its loop has ended.
    virtual void OnHostThreadEnd() = 0;

protected:
    ~IThreadGuest() = default;
};

// The main thread or a network thread: a reactor, with the message queue and the timers that it drives. Every
// TT_MAIN and TT_NETWORK thread of the thread manager is one.
class CReactorThread final : public CThreadWrapper {
public:
    CReactorThread();
    ~CReactorThread() override;

    // Must precede Create.
    int Initialize(std::unique_ptr<IACEReactor> inReactor);

    // The guest is borrowed; NULL withdraws it. Called on the thread itself, or after it has ended.
    void SetGuest(IThreadGuest* aGuest) { m_guest = aGuest; }

    // Fails, with the thread ended, if the reactor cannot be opened.
    int Create(CThreadManager::ThreadType aType, CThreadManager::ThreadFlag aFlag) override;

    int Stop(CTimeValueWrapper* aTimeout = nullptr) override;
    void OnThreadInit() override;
    void OnThreadRun() override;
    void OnRelease() override;
    int GetThreadLoad(unsigned long& aLoad) override;
    IMsgQueue* GetMsgQueue() override;
    IACEReactor* GetReactor() override;
    ITimerQueue* GetTimerQueue() override;

private:
    int OpenReactor();

    std::unique_ptr<COrderedListTimerQueue> m_timerQueue;
    std::unique_ptr<CMsgQueueReactor> m_msgQueue;
    std::unique_ptr<IACEReactor> m_reactor;
    IThreadGuest* m_guest = nullptr;
    int m_openResult = RV_ERROR_NOT_INITIALIZED;
};
