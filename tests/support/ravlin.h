#pragma once

#include "Ravlin/core/callmsg.h"
#include "Ravlin/core/threadwrapper.h"
#include "tests/support/testing.h"

#include <optional>
#include <type_traits>
#include <vector>

// Works whether the test links the DLL or the library's objects.
namespace test {

// Makes the caller the library's main thread. Only the first call of a program decides the pool's size.
inline CThreadManager& StartRavlin(WORD aNetworkThreads = 2) {
    static CThreadManager* const manager = [aNetworkThreads] {
        CThreadManager::SetNetThreadNum(aNetworkThreads);
        return CThreadManager::Instance();
    }();
    REQUIRE(manager);
    return *manager;
}

// In ascending order of their ids.
inline std::vector<CThreadWrapper*> NetworkThreads() {
    std::vector<CThreadWrapper*> threads;
    StartRavlin().GetNetworkThreadList(threads);
    return threads;
}

// Runs a callable on a thread, waits for it without running the caller's message loop, and gives its result.
// Assert on that result, not inside the callable.
template <typename Call>
auto RunOn(CThreadWrapper* aThread, Call aCall) {
    if constexpr (std::is_void_v<std::invoke_result_t<Call&>>) {
        REQUIRE(SendCall(aThread, [&] { aCall(); }) == RV_OK);
    } else {
        std::optional<decltype(aCall())> result;
        REQUIRE(SendCall(aThread, [&] { result.emplace(aCall()); }) == RV_OK);
        return std::move(*result);
    }
}

template <typename Call>
auto RunOnNetworkThread(Call aCall) {
    return RunOn(StartRavlin().GetDefaultNetworkThread(), std::move(aCall));
}

// A task thread that is stopped, joined and destroyed with this object.
class CTaskThread {
public:
    explicit CTaskThread(bool aWithTimers = true) {
        REQUIRE(StartRavlin().CreateTaskThread(m_thread, aWithTimers) == RV_OK);
    }

    CTaskThread(const CTaskThread&) = delete;
    CTaskThread& operator=(const CTaskThread&) = delete;

    ~CTaskThread() {
        if (!m_thread->IsStopped())
            m_thread->Stop();
        if (m_thread->GetHandle() != INVALID_HANDLE_VALUE)
            CHECK(m_thread->Join(kPatience.count()) == RV_OK);
        m_thread->Destory(RV_OK);
    }

    CThreadWrapper* operator->() const { return m_thread; }
    operator CThreadWrapper*() const { return m_thread; }

private:
    CThreadWrapper* m_thread = nullptr;
};

} // namespace test
