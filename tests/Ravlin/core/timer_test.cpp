#include "Ravlin/core/timerqueueimp.h"
#include "Ravlin/core/timerwrapper.h"
#include "tests/support/ravlin.h"

#include <atomic>
#include <functional>
#include <memory>

namespace {

constexpr CTimeValueWrapper kShort = CTimeValueWrapper::FromMsec(10);
constexpr CTimeValueWrapper kNever(3600);

struct Handler final : ITimerHandler {
    void OnTimeout(const CTimeValueWrapper& aNow, void* aArg) override {
        ++fired;
        now = aNow;
        if (aArg)
            static_cast<std::vector<Handler*>*>(aArg)->push_back(this);
    }

    int fired = 0;
    CTimeValueWrapper now;
};

struct Timer final : CTimerWrapperSink {
    int Schedule(const CTimeValueWrapper& aInterval, DWORD aCount) {
        return wrapper->Schedule(this, aInterval, aCount);
    }

    void OnTimer(CTimerWrapper*) override {
        firedOn = GetCurrentThreadId();
        action();
        ++fired;
    }

    std::unique_ptr<CTimerWrapper> wrapper = std::make_unique<CTimerWrapper>();
    std::function<void()> action = [] {};
    std::atomic<int> fired{0};
    std::atomic<DWORD> firedOn{0};
};

// Returns when a thread has passed the time at which several more short timers would have fired.
void LetTimersPass(CThreadWrapper* aThread) {
    Timer witness;
    test::RunOn(aThread, [&] { witness.Schedule(kShort, 5); });
    REQUIRE(test::PumpUntil([&] { return witness.fired == 5; }));
}

void WaitForClock(const CTimeValueWrapper& aTime) {
    REQUIRE(test::WaitUntil([&] { return CTimeValueWrapper::GetTimeOfDay() >= aTime; }));
}

} // namespace

TEST_CASE("a timer queue holds one timer for each handler and refuses bad arguments") {
    COrderedListTimerQueue queue;
    Handler handler;
    CHECK(queue.Schedule(nullptr, nullptr, kShort, 1) == RV_ERROR_INVALID_ARG);
    CHECK(queue.Schedule(&handler, nullptr, CTimeValueWrapper::s_zero, 0) == RV_ERROR_INVALID_ARG);
    CHECK(queue.Schedule(&handler, nullptr, CTimeValueWrapper::s_zero, 2) == RV_ERROR_INVALID_ARG);
    CHECK(queue.Cancel(nullptr) == RV_ERROR_INVALID_ARG);
    CHECK(queue.Cancel(&handler) == RV_ERROR_NOT_FOUND);

    CHECK(queue.Schedule(&handler, nullptr, kNever, 0) == RV_OK);
    CHECK(queue.Schedule(&handler, nullptr, CTimeValueWrapper::s_zero, 1) == RV_ERROR_FOUND);
    CTimeValueWrapper wait;
    CHECK(queue.CheckExpire(&wait) == 1);
    CHECK((wait == CTimeValueWrapper::s_max));
}

TEST_CASE("timers fire earliest first, and among equals newest first") {
    COrderedListTimerQueue queue;
    Handler early, a, b, late;
    std::vector<Handler*> order;
    CTimeValueWrapper armedAt;
    do {
        armedAt = CTimeValueWrapper::GetTimeOfDay();
        queue.Schedule(&early, &order, CTimeValueWrapper::s_zero, 1);
        queue.Schedule(&a, &order, kShort, 1);
        queue.Schedule(&late, &order, kShort + kShort, 1);
        queue.Schedule(&b, &order, kShort, 1);
    } while (armedAt != CTimeValueWrapper::GetTimeOfDay());

    WaitForClock(armedAt + kShort + kShort);
    CHECK(queue.CheckExpire() == 4);
    CHECK(order == std::vector{&early, &b, &a, &late});
}

TEST_CASE("a periodic timer skips the periods it missed and keeps its phase") {
    COrderedListTimerQueue queue;
    Handler handler;
    CTimeValueWrapper armedAt;
    do {
        armedAt = CTimeValueWrapper::GetTimeOfDay();
        queue.Schedule(&handler, nullptr, CTimeValueWrapper::FromMsec(100), 0);
    } while (armedAt != CTimeValueWrapper::GetTimeOfDay());

    WaitForClock(armedAt + CTimeValueWrapper::FromMsec(350));
    CTimeValueWrapper wait;
    CHECK(queue.CheckExpire(&wait) == 1);
    CHECK(wait.GetTotalInMsec() <= 100);
    CHECK((handler.now + wait - armedAt).GetTotalInMsec() % 100 == 0);
}

TEST_CASE("timers fire on their own thread, and may cancel, re-arm or delete themselves") {
    CThreadManager& manager = test::StartRavlin();
    test::CTaskThread task;
    for (CThreadWrapper* thread :
         {manager.GetMainThread(), manager.GetDefaultNetworkThread(), static_cast<CThreadWrapper*>(task)}) {
        CAPTURE(thread->GetType());
        Timer counted, cancelling, rearming, deleting, replaced;
        cancelling.action = [&] { cancelling.wrapper->Cancel(); };
        rearming.action = [&] { rearming.fired == 0 && rearming.Schedule(kShort, 1); };
        deleting.action = [&] { deleting.wrapper.reset(); };
        CHECK(test::RunOn(thread, [&] {
                  return counted.Schedule(kShort, 3) | cancelling.Schedule(kShort, 0) |
                         rearming.Schedule(kShort, 0) | deleting.Schedule(kShort, 0) |
                         replaced.Schedule(kShort, 0) | replaced.Schedule(kShort, 1);
              }) == RV_OK);

        REQUIRE(test::PumpUntil([&] { return counted.fired >= 3 && rearming.fired >= 2; }));
        LetTimersPass(thread);
        CHECK(counted.firedOn == thread->GetId());
        CHECK(counted.fired == 3);
        CHECK(!counted.wrapper->IsScheduled());
        CHECK(cancelling.fired == 1);
        CHECK(rearming.fired == 2);
        CHECK(deleting.fired == 1);
        CHECK(replaced.fired == 1);
    }
}

TEST_CASE("a timer refuses other threads until it is reset") {
    Timer timer;
    test::CTaskThread withoutTimers(false);
    CHECK(test::RunOn(withoutTimers, [&] { return timer.Schedule(kShort, 1); }) == RV_ERROR_NULL_POINTER);

    REQUIRE(timer.Schedule(kShort, 1) == RV_OK);
    CHECK(test::RunOnNetworkThread([&] { return timer.wrapper->Cancel(); }) == RV_ERROR_THREAD_NOT_MATCH);
    CHECK(test::RunOnNetworkThread([&] { return timer.wrapper->Reset(); }) == RV_ERROR_THREAD_NOT_MATCH);
    CHECK(test::RunOnNetworkThread([&] { return timer.Schedule(kShort, 1); }) == RV_ERROR_THREAD_NOT_MATCH);
    CHECK(test::PumpUntil([&] { return timer.fired == 1; }));
    CHECK(test::RunOnNetworkThread([&] { return timer.Schedule(kShort, 1); }) == RV_ERROR_FAILURE);
    CHECK(test::Contains(test::ReadLog(), "CTimerWrapper::Cancel, thread not match!"));
    CHECK(test::Contains(test::ReadLog(), "CTimerWrapper::Schedule, thread not match!"));

    CHECK(timer.wrapper->Reset() == RV_OK);
    CHECK(test::RunOnNetworkThread([&] { return timer.Schedule(kShort, 1); }) == RV_OK);
    CHECK(test::WaitUntil([&] { return timer.fired == 2; }));
}

TEST_CASE("a timer that is cancelled while its thread stops does not fire, and can be used elsewhere") {
    Timer first, second;
    std::atomic<int> cancelResult{RV_OK};
    test::CTaskThread task;
    first.action = [&] {
        task->Stop();
        cancelResult = second.wrapper->Cancel();
    };
    test::RunOn(task, [&] {
        first.Schedule(CTimeValueWrapper::s_zero, 1);
        second.Schedule(kShort, 1);
        const CTimeValueWrapper bothDue = CTimeValueWrapper::GetTimeOfDay() + kShort;
        (void)test::WaitUntil([&] { return CTimeValueWrapper::GetTimeOfDay() >= bothDue; });
    });
    REQUIRE(task->Join(test::kPatience.count()) == RV_OK);
    CHECK(cancelResult == RV_ERROR_NOT_AVAILABLE);
    REQUIRE(second.fired == 0);

    CHECK(second.wrapper->Reset() == RV_OK);
    CHECK(second.Schedule(kShort, 1) == RV_OK);
    CHECK(test::PumpUntil([&] { return second.fired == 1; }));
}

TEST_CASE("a timer destroyed elsewhere during the timer pass of its stopped thread is never called") {
    // A destroyer that did not wait would be done well within this.
    constexpr auto kDestroyerRoom = std::chrono::seconds(1);
    Timer first, second;
    std::atomic<bool> inCall{false}, secondGone{false}, destroyerCame{false}, goneDuringCall{false};
    test::CTaskThread task;
    first.action = [&] {
        inCall = true;
        destroyerCame = test::WaitUntil([] {
            return test::Contains(test::ReadLog(),
                                  "CTimerWrapper::Cancel, waits for the timer call of stopped");
        });
        goneDuringCall = test::WaitUntil([&] { return secondGone.load(); }, kDestroyerRoom);
    };
    // Both are due when the pass begins, so that it comes to the second once the first returns.
    REQUIRE(test::RunOn(task, [&] {
        first.Schedule(CTimeValueWrapper::s_zero, 1);
        second.Schedule(kShort, 1);
        const CTimeValueWrapper bothDue = CTimeValueWrapper::GetTimeOfDay() + kShort;
        return test::WaitUntil([&] { return CTimeValueWrapper::GetTimeOfDay() >= bothDue; });
    }));
    REQUIRE(test::WaitUntil([&] { return inCall.load(); }));
    task->Stop();
    second.wrapper.reset();
    secondGone = true;
    REQUIRE(task->Join(test::kPatience.count()) == RV_OK);
    // The destruction met the call under way, and waited for it.
    CHECK(destroyerCame);
    CHECK_FALSE(goneDuringCall);
    CHECK(first.fired == 1);
    CHECK(second.fired == 0);
}
