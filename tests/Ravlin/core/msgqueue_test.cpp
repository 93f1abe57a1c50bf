/*
 * Puts message queues through load, stopping, termination and nested loops, and checks that
 * messages keep their order, are released exactly once and do not leave a sender waiting.
 * CCountedMsg records in a Tally what happens to it, CGate holds a thread inside one message while
 * a test fills the queue behind it, and CStoppingQueue stops a queue in the middle of a send. A
 * queue owns a message from the moment it is given one, even if it refuses it. The tests therefore
 * delete none themselves and compare the releases with the number made.
 */
#include "Ravlin/ravlin.h"
#include "tests/support/ravlin.h"

#include <process.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace {

constexpr WORD kPoolSize = 3;

// Atomic, because messages are handled and released on other threads than the one that checks the
// counts.
struct Tally {
    std::atomic<int> handled{0};
    std::atomic<int> released{0};
    std::atomic<DWORD> releasedOn{0};
};

class CCountedMsg final : public IMsg {
public:
    explicit CCountedMsg(
        Tally& aTally, std::function<int()> aWork = [] { return RV_OK; })
        : m_tally(aTally), m_work(std::move(aWork)) {}

    // The value returned here is what Send gives back to the sender.
    int OnMsgHandled() override {
        ++m_tally.handled;
        return m_work();
    }

    void OnDelete() override {
        // The thread is noted before the count goes up, so whoever sees the new count also sees
        // the thread that belongs to it.
        m_tally.releasedOn = GetCurrentThreadId();
        ++m_tally.released;
        delete this;
    }

private:
    Tally& m_tally;
    std::function<int()> m_work;
};

// Keeps a thread inside one message until it is opened.
class CGate {
public:
    // Returns once the thread is inside the message, so whatever is posted afterwards stays in the
    // queue until Open. The message shares the state by a pointer of its own and does not depend
    // on the gate's lifetime.
    explicit CGate(CThreadWrapper* aThread) {
        PostCall(aThread, [state = m_state] {
            *state = kEntered;
            (void)test::WaitUntil([&] { return *state == kOpen; });
        });
        REQUIRE(test::WaitUntil([&] { return *m_state == kEntered; }));
    }

    // Opens even when a failed REQUIRE leaves the test early, so the thread is not left held.
    ~CGate() { Open(); }
    void Open() { *m_state = kOpen; }

private:
    enum State { kPosted, kEntered, kOpen };
    std::shared_ptr<std::atomic<State>> m_state = std::make_shared<std::atomic<State>>(kPosted);
};

// Stops after a sender has looked, and before the message is in.
class CStoppingQueue final : public CMsgQueueByMutex {
protected:
    bool Push(IMsg* aMsg) override {
        Stop();
        return CMsgQueueByMutex::Push(aMsg);
    }
};

// Each test that stops a network thread uses one up.
CThreadWrapper* TakeSpareNetworkThread() {
    // Filled on the first call and shared by the tests after that. The default network thread is
    // taken out because other tests go on using it.
    static std::vector<CThreadWrapper*> spare = test::NetworkThreads();
    spare.erase(std::remove(spare.begin(), spare.end(), test::StartRavlin().GetDefaultNetworkThread()),
                spare.end());
    REQUIRE(!spare.empty());
    CThreadWrapper* thread = spare.back();
    spare.pop_back();
    return thread;
}

} // namespace

TEST_CASE("messages from several threads are handled in their sender's order and released once") {
    constexpr int kSenders = 4;
    constexpr int kMsgs = 1000;
    CThreadManager& manager = test::StartRavlin(kPoolSize);
    test::CTaskThread plainTask(false);
    test::CTaskThread timerTask;

    // The main thread is a target too, so the test has to pump messages while it waits, or a Send
    // to it would not return.
    struct Target {
        CThreadWrapper* thread;
        // The number expected next from each sender. It needs no lock, since a target's messages
        // run on that target's thread alone.
        std::array<int, kSenders> next{};
    } targets[] = {{manager.GetMainThread()}, {manager.GetDefaultNetworkThread()}, {plainTask}, {timerTask}};

    Tally tally;
    std::atomic<int> faults{0};
    std::atomic<int> finished{0};
    test::CTaskThread senders[kSenders];
    for (int sender = 0; sender < kSenders; ++sender) {
        PostCall(senders[sender], [&, sender] {
            for (int i = 0; i < kMsgs; ++i) {
                for (Target& target : targets) {
                    auto* msg = new CCountedMsg(tally, [&, sender, i] {
                        faults += target.next[sender]++ != i || !target.thread->IsCurrent();
                        return i;
                    });
                    IMsgQueue* queue = target.thread->GetMsgQueue();
                    // Messages 49, 99 and so on up to 999 are sent and must bring back their own
                    // number. The rest are posted, so a Send also has to wait its turn behind the
                    // posts before it.
                    faults += i % 50 == 49 ? queue->Send(msg) != i : queue->Post(msg, 1) != RV_OK;
                }
            }
            ++finished;
        });
    }

    // Each sender's last message is a Send, so nothing is under way once the senders have finished.
    REQUIRE(test::PumpUntil([&] { return finished == kSenders; }));
    CHECK(faults == 0);
    // Four senders with 1000 messages for each of four targets make 16000.
    CHECK(tally.handled == kSenders * kMsgs * 4);
    CHECK(tally.released == kSenders * kMsgs * 4);
}

TEST_CASE("a thread that is stopped under fire releases every message once and blocks no sender") {
    test::StartRavlin(kPoolSize);
    test::CTaskThread plainTask(false);
    test::CTaskThread timerTask;
    for (CThreadWrapper* target : {TakeSpareNetworkThread(), static_cast<CThreadWrapper*>(plainTask),
                                   static_cast<CThreadWrapper*>(timerTask)}) {
        Tally tally;
        std::atomic<int> made{0};
        {
            test::CTaskThread senders[4];
            for (int sender = 0; sender < 4; ++sender) {
                PostCall(senders[sender], [&, sender] {
                    IMsgQueue* queue = target->GetMsgQueue();
                    // A sender goes on until it has been refused 20 times, so it is certain to be
                    // still at work when the target stops.
                    for (int refusals = 0, i = 0; refusals < 20; ++i) {
                        ++made;
                        auto* msg = new CCountedMsg(tally);
                        // Odd senders use Send throughout. Even ones post, except for every
                        // hundredth message: sender 2 sends number 0, posts 1 to 99 and sends 100.
                        refusals +=
                            (sender % 2 || i % 100 == 0 ? queue->Send(msg) : queue->Post(msg, 1)) != RV_OK;
                    }
                });
            }
            // Waits until the queue is well in use, so that the stop falls among live traffic.
            CHECK(test::WaitUntil([&] { return tally.handled > 500; }));
            CHECK(target->Stop() == RV_OK);
        }
        // The senders are done, but the thread may still be releasing what was left in its queue.
        // The counts can be compared only after the join.
        CHECK(target->Join(test::kPatience.count()) == RV_OK);
        CHECK(tally.released == made);
    }
}

TEST_CASE("what a network thread leaves in its queue is released there, and the queue goes on refusing") {
    test::StartRavlin(kPoolSize);
    CThreadWrapper* target = TakeSpareNetworkThread();
    IMsgQueue* queue = target->GetMsgQueue();
    Tally tally;
    std::atomic<int> sendResult{-1};
    test::CTaskThread sender;

    CGate gate(target);
    queue->Post(new CCountedMsg(tally), 1);
    PostCall(sender, [&] { sendResult = queue->Send(new CCountedMsg(tally)); });
    // Both messages must be in the queue before the stop. A Send that came later would be refused
    // with RV_ERROR_INVALID_STATE instead of being dropped with RV_ERROR_NOT_AVAILABLE.
    REQUIRE(test::WaitUntil([&] { return queue->GetPendingNum() == 2; }));
    target->Stop();
    gate.Open();

    REQUIRE(test::WaitUntil([&] { return sendResult != -1; }));
    CHECK(sendResult == RV_ERROR_NOT_AVAILABLE);
    CHECK(tally.released == 2);
    CHECK(tally.releasedOn == target->GetId());

    REQUIRE(target->Join(test::kPatience.count()) == RV_OK);
    // The queue outlives its thread, so a late sender still gets an answer from it.
    REQUIRE(target->GetMsgQueue() == queue);
    CHECK(queue->Post(new CCountedMsg(tally), 1) == RV_ERROR_NOT_INITIALIZED);
    CHECK(queue->Send(new CCountedMsg(tally)) == RV_ERROR_INVALID_STATE);
    // The two refused messages are released as well, which makes four, and none was handled.
    CHECK(tally.released == 4);
    CHECK(tally.handled == 0);
    CHECK(test::Contains(test::ReadLog(), "CMsgQueueBase::Post, stopped."));
    CHECK(test::Contains(test::ReadLog(), "CMsgQueueBase::Send, stopped."));
}

TEST_CASE("a sender is not left waiting by a thread that ends or is terminated with its message") {
    test::StartRavlin(kPoolSize);
    for (const bool terminated : {false, true}) {
        CAPTURE(terminated);
        Tally tally;
        std::atomic<int> result{-1};
        std::atomic<bool> entered{false};
        test::CTaskThread target(false);
        test::CTaskThread sender(false);
        PostCall(sender, [&] {
            // The handler does not return in either case: it ends its own thread, or it loops
            // until the thread is ended from outside. The sender must be woken all the same.
            result = target->GetMsgQueue()->Send(new CCountedMsg(tally, [&] {
                entered = true;
                if (!terminated)
                    _endthreadex(0);
                for (;;)
                    Sleep(1);
                return RV_OK;
            }));
        });
        REQUIRE(test::WaitUntil([&] { return entered.load(); }));
        if (terminated) {
            target->Stop();
            // Allows no time at all, which the looping handler is sure to exceed.
            CHECK(target->Join(0) == RV_ERROR_TIMEOUT);
            CHECK(target->GetMsgQueue()->Send(new CCountedMsg(tally)) == RV_ERROR_INVALID_STATE);
        }
        REQUIRE(test::WaitUntil([&] { return result != -1; }));
        CHECK(result == RV_ERROR_NOT_AVAILABLE);
    }
}

TEST_CASE("a send to a queue that stops before the message is in is refused as stopped") {
    CStoppingQueue queue;
    // No thread has the id 0, so the send is not taken for one from the queue's own thread, which
    // would run in place.
    queue.SetOwnerThread(0);
    Tally tally;
    CHECK(queue.Send(new CCountedMsg(tally)) == RV_ERROR_INVALID_STATE);
    CHECK(tally.released == 1);
    CHECK(tally.handled == 0);
}

TEST_CASE("a task handles what was posted before it was stopped") {
    test::StartRavlin(kPoolSize);
    for (const bool withTimers : {false, true}) {
        Tally tally;
        {
            test::CTaskThread task(withTimers);
            // Holds the task so that all twelve messages are still waiting when it is stopped. The
            // gate is destroyed before the task, so it opens in time for the task to work them
            // off.
            CGate gate(task);
            for (int i = 0; i < 12; ++i)
                task->GetMsgQueue()->Post(new CCountedMsg(tally), 1);
            CHECK(task->Stop() == RV_OK);
            CHECK(task->GetMsgQueue()->Post(new CCountedMsg(tally), 1) == RV_ERROR_NOT_INITIALIZED);
        }
        CHECK(tally.handled == 12);
        // Twelve handled and one refused.
        CHECK(tally.released == 13);
    }
}

TEST_CASE("a send to the caller's own thread runs in place, and no message is no message") {
    IMsgQueue* queue = test::StartRavlin(kPoolSize).GetMainThread()->GetMsgQueue();
    Tally tally;
    // Nothing pumps the main queue here, so a Send that queued the message and waited would hang.
    CHECK(queue->Send(new CCountedMsg(tally, [] { return 77; })) == 77);
    CHECK(tally.released == 1);
    CHECK(queue->Post(nullptr, 1) == RV_ERROR_INVALID_ARG);
    CHECK(queue->Send(nullptr) == RV_ERROR_INVALID_ARG);
}

TEST_CASE("a nested message loop does not let later messages overtake, and loses none") {
    CThreadWrapper* main = test::StartRavlin(kPoolSize).GetMainThread();
    std::string order;
    PostCall(main, [&] {
        PostCall(main, [&] { order += "second"; });
        // This is the nested loop. "second" is already queued, and if it ran in here the text
        // would begin with it.
        test::PumpFor(100ms);
        order += "first ";
    });
    CHECK(test::PumpUntil([&] { return order == "first second"; }));
}

TEST_CASE("a waiting queue hands out batches, times out when empty and reports a backlog") {
    Tally tally;
    {
        CCondVariableMsgQueue queue;
        MsgList batch;
        CHECK(queue.PopOrWaitPendingMsgs(batch, CTimeValueWrapper::FromMsec(50), 5) == RV_ERROR_NOT_FOUND);

        MsgList posted;
        // `posted` keeps bare pointers for comparing the batch; the queue owns the messages.
        for (int i = 0; i < 150; ++i)
            queue.Post(posted.emplace_back(new CCountedMsg(tally)), 1);
        CHECK(queue.PopOrWaitPendingMsgs(batch, CTimeValueWrapper::s_max, 5) == RV_OK);
        posted.resize(5);
        CHECK(batch == posted);
        // The batch takes the five oldest of 150 and leaves 145.
        CHECK(queue.GetPendingNum() == 145);
        queue.ProcessMsgs(batch);

        // The report of a backlog is limited in time. After this pause the next post, which makes
        // 146, is reported, and the one straight after it, 147, is not.
        test::PumpFor(3200ms);
        queue.Post(new CCountedMsg(tally), 1);
        queue.Post(new CCountedMsg(tally), 1);
        CHECK(test::Contains(test::ReadLog(), "CMsgQueueBase::Post, m_pendingCount=146]"));
        CHECK(!test::Contains(test::ReadLog(), "CMsgQueueBase::Post, m_pendingCount=147]"));
    }
    CHECK(tally.handled == 5);
    // Five were released by ProcessMsgs, and the 147 still waiting went unhandled when the queue
    // was destroyed.
    CHECK(tally.released == 152);
}
