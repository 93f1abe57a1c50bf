/*
 * Tests condition variables, mutex guards, reference counting across threads and the cleanup
 * registry. CWaiters parks a group of threads in a wait and counts those that come back with
 * success, while CCleaned and CCounted report their own destruction. Where timing matters, the
 * tests poll for what must happen and pause briefly to catch what must not.
 */
#include "Tesmor/tesmor.h"
#include "tests/support/testing.h"
#include "tests/support/thread.h"

#include <list>

namespace {

// Threads that each wait once on a condition variable.
class CWaiters {
public:
    // Returns once all threads are in Wait. Each counts itself under the mutex and gives it up
    // only by waiting, so whoever sees the full count under the same mutex knows that a signal
    // sent now will find them. The threads copy only the pointer aTimeout, so its target must
    // outlive them.
    CWaiters(int aCount, const CTimeValueWrapper* aTimeout) {
        for (int i = 0; i < aCount; ++i) {
            m_threads.emplace_back([=] {
                CMutexGuardT guard(mutex);
                ++m_waiting;
                woken += condition.Wait(aTimeout) == RV_OK;
            });
        }
        CHECK(test::WaitUntil([&] {
            CMutexGuardT guard(mutex);
            return m_waiting == aCount;
        }));
    }

    CMutexWrapper mutex;
    CConditionVarWrapper condition{mutex};
    std::atomic<int> woken{0};

private:
    int m_waiting = 0;
    // Declared last and so destroyed first, while the mutex, condition and counters that the
    // threads use still exist.
    std::list<test::CThread> m_threads;
};

// Created with new and never deleted by the test: the registry owns it, and CleanAll() runs the
// callback through the destructor.
class CCleaned : public CCleanBase {
public:
    explicit CCleaned(std::function<void()> aOnDelete) : m_onDelete(std::move(aOnDelete)) {}
    ~CCleaned() override { m_onDelete(); }

private:
    std::function<void()> m_onDelete;
};

class CCounted : public CReferenceCountedT<IReferenceControl, CReferenceControlT<CMutexWrapper>> {
public:
    explicit CCounted(int& aDeletions) : m_deletions(aDeletions) {}
    ~CCounted() override { ++m_deletions; }

private:
    int& m_deletions;
};

} // namespace

TEST_CASE("a signal that nobody waits for is lost, and the wait times out") {
    CMutexWrapper mutex;
    CConditionVarWrapper condition(mutex);
    CMutexGuardT guard(mutex);
    CHECK(condition.Signal() == RV_OK);
    CHECK(condition.Broadcast() == RV_OK);
    for (const CTimeValueWrapper timeout :
         {CTimeValueWrapper(0), CTimeValueWrapper(-1), CTimeValueWrapper(0.02)})
        CHECK(condition.Wait(&timeout) == RV_ERROR_TIMEOUT);
}

TEST_CASE("a signal wakes one waiter and a broadcast the rest, however long they are prepared to wait") {
    for (const CTimeValueWrapper* timeout :
         {static_cast<const CTimeValueWrapper*>(nullptr), &CTimeValueWrapper::s_max}) {
        CWaiters waiters(4, timeout);
        CHECK(waiters.condition.Signal() == RV_OK);
        CHECK(test::WaitUntil([&] { return waiters.woken > 0; }));
        // Gives a second waiter, woken by mistake, the time to show up in the count.
        test::PumpFor(50ms);
        CHECK(waiters.woken == 1);

        // A woken waiter needs this mutex to return from Wait, so the count must stay at 1 right
        // after the broadcast.
        CMutexGuardT guard(waiters.mutex);
        CHECK(waiters.condition.Broadcast() == RV_OK);
        CHECK(waiters.woken == 1);
        // A latecomer cannot take what was meant for them.
        CHECK(waiters.condition.Wait(&CTimeValueWrapper::s_zero) == RV_ERROR_TIMEOUT);
        guard.Unlock();
        CHECK(test::WaitUntil([&] { return waiters.woken == 4; }));
    }
}

TEST_CASE("a recursive lock is free only after the last unlock") {
    CRecursiveMutexWrapper mutex;
    CMutexGuardT outer(mutex);
    CMutexGuardT inner(mutex);
    const test::CThread other([&] { CMutexGuardT guard(mutex); });
    inner.Unlock();
    // A guard gives up its lock level only once. The repeated call must leave outer's level alone,
    // so the other thread stays blocked.
    inner.Unlock();
    test::PumpFor(100ms);
    CHECK(!other.HasEnded());
    outer.Unlock();
    CHECK(test::WaitUntil([&] { return other.HasEnded(); }));
}

TEST_CASE("references taken on many threads end in one deletion") {
    CAtomicOperationT<CMutexWrapper>::InitFunctions();
    int deletions = 0;
    long rounds = 0;
    IReferenceControl* object = new CCounted(deletions);
    // This reference keeps the count above zero while the threads add and release theirs, so none
    // of their releases may delete the object.
    CHECK(object->AddReference() == 1);
    {
        std::list<test::CThread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&] {
                for (int round = 0; round < 50000; ++round) {
                    object->AddReference();
                    CAtomicOperationT<CMutexWrapper>::ExchangeAdd(rounds, 1);
                    object->ReleaseReference();
                }
            });
        }
    }
    CHECK(rounds == 200000);
    // Stops the test here if the object is already gone, since the next line would use it.
    REQUIRE(deletions == 0);
    CHECK(object->ReleaseReference() == 0);
    CHECK(deletions == 1);
}

TEST_CASE("the registry cleans newest first, also what is registered meanwhile") {
    std::string order;
    new CCleaned([&] { order += "old "; });
    // Cleaning "new" registers "late", which is then the newest entry and goes before "old". The
    // second CleanAll() finds an empty registry and adds nothing.
    new CCleaned([&] {
        order += "new ";
        new CCleaned([&] { order += "late "; });
    });
    CCleanBase::CleanAll();
    CCleanBase::CleanAll();
    CHECK(order == "new late old ");
    CHECK(CCleanBase::s_header == nullptr);
}
