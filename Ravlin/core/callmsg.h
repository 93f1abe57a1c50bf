#pragma once

#include "Ravlin/core/msg.h"
#include "Ravlin/core/threadwrapper.h"
#include "Tesmor/result.h"

#include <type_traits>
#include <utility>

// A message that runs a callable, which may be move-only and returns a result code or nothing. What the
// callable captured is released with the message, whether or not it ran.
template <typename Call>
class CCallMsgT final : public IMsg {
public:
    explicit CCallMsgT(Call aCall) : m_call(std::move(aCall)) {}

    int OnMsgHandled() override {
        if constexpr (std::is_void_v<std::invoke_result_t<Call&>>) {
            m_call();
            return RV_OK;
        } else {
            return m_call();
        }
    }

private:
    Call m_call;
};

// Queues aCall on aThread and returns the result of IMsgQueue::Post, or RV_ERROR_NULL_POINTER without a
// thread.
template <typename Call>
int PostCall(CThreadWrapper* aThread, Call aCall) {
    IMsgQueue* queue = aThread ? aThread->GetMsgQueue() : nullptr;
    return queue ? queue->Post(new CCallMsgT<Call>(std::move(aCall))) : RV_ERROR_NULL_POINTER;
}

// Whether the caller may wait for the thread of that id to run a call. A network thread waits for no other
// thread: two that waited for each other would stop for good, and every connection of both with them.
inline bool MayWaitFor(DWORD aThreadId) {
    if (IsThreadEqual(aThreadId, GetCurrentThreadId()))
        return true;
    CThreadManager* manager = CThreadManager::Instance();
    const CThreadWrapper* caller = manager ? manager->GetCurrentThread() : nullptr;
    return !caller || caller->GetType() != CThreadManager::TT_NETWORK;
}

inline bool MayWaitFor(const CThreadWrapper& aThread) {
    return MayWaitFor(aThread.GetId());
}

// Runs aCall on aThread and returns the result of IMsgQueue::Send, or RV_ERROR_NULL_POINTER without a thread.
template <typename Call>
int SendCall(CThreadWrapper* aThread, Call aCall) {
    IMsgQueue* queue = aThread ? aThread->GetMsgQueue() : nullptr;
    return queue ? queue->Send(new CCallMsgT<Call>(std::move(aCall))) : RV_ERROR_NULL_POINTER;
}
