#include "Ravlin/ravlin.h"
#include "Tesmor/log.h"
#include "tests/support/ravlin.h"

#include <algorithm>
#include <atomic>

namespace {

// Refuses the reactor windows from a given one on, counting the main thread's as the first.
class CWindowRefusal {
public:
    explicit CWindowRefusal(int aAllowed)
        : m_hook(SetWindowsHookExA(WH_CBT, Hook, nullptr, GetCurrentThreadId())) {
        s_allowed = aAllowed;
        s_threads.clear();
    }

    ~CWindowRefusal() { UnhookWindowsHookEx(m_hook); }

    // The other threads that asked for a window.
    static inline std::vector<CKernelHandle> s_threads;

private:
    static LRESULT CALLBACK Hook(int aCode, WPARAM aWindow, LPARAM) {
        const auto window = reinterpret_cast<HWND>(aWindow);
        char name[64] = "";
        if (aCode != HCBT_CREATEWND || !GetClassNameA(window, name, sizeof(name)) ||
            name != std::string("Win32SocketCallbackEvent"))
            return 0;
        SetClassLongPtrA(window, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(Procedure));
        return s_allowed-- <= 0;
    }

    static LRESULT CALLBACK Procedure(HWND aWindow, UINT aMessage, WPARAM aWParam, LPARAM aLParam) {
        if (aMessage != WM_NCCREATE)
            return DefWindowProcA(aWindow, aMessage, aWParam, aLParam);
        s_threads.emplace_back(OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId()));
        return s_allowed-- > 0;
    }

    static inline int s_allowed = 0;
    HHOOK m_hook;
};

class CWatchedTask final : public CMsgQueueTask {
public:
    explicit CWatchedTask(std::atomic<DWORD>& aDeletedOn) : m_deletedOn(aDeletedOn) {}
    ~CWatchedTask() override { m_deletedOn = GetCurrentThreadId(); }

private:
    std::atomic<DWORD>& m_deletedOn;
};

} // namespace

// The first case of this program, because a process has only one successful start-up.
TEST_CASE("a failed start-up leaves nothing behind, and the next one starts afresh") {
    CHECK(CThreadManager::SetNetThreadNum(3) == RV_OK);
    CHECK(CThreadManager::SetNetThreadNum(0) == RV_ERROR_INVALID_ARG);

    for (const int windows : {0, 1, 3}) {
        CAPTURE(windows);
        CWindowRefusal refusal(windows);
        REQUIRE(CThreadManager::Instance() == nullptr);

        CHECK(refusal.s_threads.size() == windows);
        for (const CKernelHandle& thread : refusal.s_threads)
            CHECK(WaitForSingleObject(thread.Get(), 0) == WAIT_OBJECT_0);
        WNDCLASSA windowClass;
        CHECK(!GetClassInfoA(GetModuleHandleA(nullptr), "Win32SocketCallbackEvent", &windowClass));
        CHECK(socket(AF_INET, SOCK_STREAM, 0) == INVALID_SOCKET);
        MSG message;
        CHECK(!PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    }

    REQUIRE(CThreadManager::Instance());
    CHECK(test::NetworkThreads().size() == 3);
}

TEST_CASE("the manager knows each thread by its id") {
    CThreadManager& manager = test::StartRavlin();
    CThreadWrapper* main = manager.GetMainThread();
    CHECK(manager.GetCurrentThread() == main);
    CHECK(main->GetType() == CThreadManager::TT_MAIN);
    CHECK(main->GetHandle() == INVALID_HANDLE_VALUE);

    const auto network = test::NetworkThreads();
    CHECK(std::is_sorted(network.begin(), network.end(),
                         [](auto* aLeft, auto* aRight) { return aLeft->GetId() < aRight->GetId(); }));
    for (CThreadWrapper* thread : network) {
        CHECK(test::RunOn(thread, [&] { return manager.GetCurrentThread(); }) == thread);
        CHECK(manager.GetNetworkThread(thread->GetId()) == thread);
        CHECK(manager.GetTaskThread(thread->GetId()) == nullptr);
    }

    DWORD taskId = 0;
    {
        test::CTaskThread task;
        taskId = task->GetId();
        CHECK(test::RunOn(task, [&] { return manager.GetCurrentThread(); }) == task);
        CHECK(manager.GetTaskThread(taskId) == task);
        CHECK(manager.GetNetworkThread(taskId) == nullptr);
        CHECK(manager.RegisterThread(task) == RV_ERROR_FOUND);
    }
    CHECK(manager.GetTaskThread(taskId) == nullptr);

    const auto isKnown = [](void*) WINAPI -> DWORD {
        return CThreadManager::Instance()->GetCurrentThread() != nullptr;
    };
    const CKernelHandle stranger(CreateThread(nullptr, 0, isKnown, nullptr, 0, nullptr));
    DWORD known = 1;
    WaitForSingleObject(stranger.Get(), INFINITE);
    GetExitCodeThread(stranger.Get(), &known);
    CHECK(known == 0);
}

TEST_CASE("bad arguments are refused") {
    CThreadManager& manager = test::StartRavlin();
    CMsgQueueTask task;
    CHECK(task.Create(static_cast<CThreadManager::ThreadType>(3)) == RV_ERROR_UNEXPECTED);
    CHECK(task.GetId() == 0);
    CHECK(manager.UnregisterThread(&task) == RV_ERROR_NOT_FOUND);
    CHECK(manager.RegisterThread(nullptr) == RV_ERROR_INVALID_ARG);
    CHECK(manager.UnregisterThread(nullptr) == RV_ERROR_INVALID_ARG);

    test::CTaskThread running;
    CHECK(test::RunOn(running, [&] { return running->Join(1000); }) == RV_ERROR_FAILURE);
    CHECK(running->GetHandle() != INVALID_HANDLE_VALUE);
}

TEST_CASE("a thread that outlasts its join is terminated, and logging goes on") {
    for (int round = 0; round < 5; ++round) {
        test::CTaskThread task;
        const CKernelHandle thread(OpenThread(THREAD_QUERY_INFORMATION, FALSE, task->GetId()));
        std::atomic<bool> busy{false};
        PostCall(task, [&] {
            for (;; busy = true)
                LOG_TRACE(LOG_INFO, "never ending");
        });
        REQUIRE(test::WaitUntil([&] { return busy.load(); }));

        CHECK(task->Join(20) == RV_ERROR_TIMEOUT);
        DWORD exitCode = 0;
        GetExitCodeThread(thread.Get(), &exitCode);
        CHECK(exitCode == 119);
    }
    LOG_TRACE(LOG_INFO, "still logging");
    CHECK(test::Contains(test::ReadLog(), "still logging"));
}

TEST_CASE("a detached thread is deleted by whoever leaves last") {
    test::StartRavlin();
    std::atomic<DWORD> deletedOn{0};
    auto* task = new CWatchedTask(deletedOn);
    REQUIRE(task->Create(CThreadManager::TT_TASK, static_cast<CThreadManager::ThreadFlag>(2)) == RV_OK);
    const DWORD taskId = task->GetId();

    SUBCASE("the owner") {
        task->Stop();
        REQUIRE(task->Join() == RV_OK);
        CHECK(deletedOn == 0);
        task->Destory(RV_OK);
        CHECK(deletedOn == GetCurrentThreadId());
    }
    SUBCASE("the thread") {
        std::atomic<bool> mayEnd{false};
        PostCall(task, [&] { (void)test::WaitUntil([&] { return mayEnd.load(); }); });
        task->Stop();
        task->Destory(RV_OK);
        CHECK(deletedOn == 0);
        mayEnd = true;
        CHECK(test::WaitUntil([&] { return deletedOn == taskId; }));
    }
}

TEST_CASE("a thread that another joins has not ended while it still runs") {
    test::CTaskThread joiner;
    test::CTaskThread task;
    std::atomic<bool> mayEnd{false};
    PostCall(task, [&] { (void)test::WaitUntil([&] { return mayEnd.load(); }); });
    task->Stop();

    std::atomic<bool> isJoining{false};
    std::atomic<int> joined{-1};
    PostCall(joiner, [&] {
        isJoining = true;
        joined = task->Join();
    });
    REQUIRE(test::WaitUntil([&] { return isJoining.load(); }));
    CHECK_FALSE(test::WaitUntil([&] { return task->HasEnded(); }, 300ms));
    mayEnd = true;
    REQUIRE(test::WaitUntil([&] { return joined == RV_OK; }));
    CHECK(task->HasEnded());
}
