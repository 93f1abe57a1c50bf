/*
 * Checks when, and on which thread, the library deletes objects that are held by smart pointers,
 * released inside their own calls, handed to another thread or kept as singletons. CWatchedT adds
 * the id of the deleting thread to a list owned by the test, so the length of the list counts
 * deletions and its entries tell where they ran. The singleton test reads the order of events from
 * s_events instead.
 */
#include "Ravlin/core/deferreddelete.h"
#include "Ravlin/core/singleton.h"
#include "Tesmor/smartpointer.h"
#include "tests/support/ravlin.h"

namespace {

using Deletions = std::vector<DWORD>;

// Notes the thread of each deletion.
template <typename Control>
class CWatchedT final : public Control {
public:
    explicit CWatchedT(Deletions& aDeletions) : m_deletions(aDeletions) {}
    ~CWatchedT() override { m_deletions.push_back(GetCurrentThreadId()); }

private:
    // A reference, so the list must be declared before the watched objects and outlive them.
    Deletions& m_deletions;
};

using CDeletedAtOnce = CWatchedT<CReferenceControlT<CMutexWrapper>>;
using CDeletedByTimer = CWatchedT<CReferenceControlTimerDeleteT<CMutexWrapper>>;

std::string s_events;

struct Inner {
    ~Inner() { s_events += "~inner "; }
};

struct Outer {
    Outer() {
        // While the constructor runs, InstanceIfExists must still give null, or another thread
        // could use a half-made object.
        s_events += CSingletonT<Outer>::InstanceIfExists() ? "visible too early " : "outer ";
        CSingletonT<Inner>::Instance();
        // Time for the other threads to arrive while this one is still here.
        Sleep(200);
    }

    ~Outer() { s_events += CSingletonT<Outer>::InstanceIfExists() ? "visible too long" : "~outer"; }
};

} // namespace

TEST_CASE("a smart pointer holds exactly one reference") {
    Deletions deletions;
    CSmartPointerT<CDeletedAtOnce> first(new CDeletedAtOnce(deletions));
    // The object has one reference here. Releasing the old pointer before counting the new one
    // would delete it.
    first = first.Get();
    CSmartPointerT<CDeletedAtOnce> copy = first;
    CSmartPointerT<CDeletedAtOnce> moved = std::move(first);
    CHECK(!first);
    // Detach hands over its reference uncounted and Receive stores it the same way, so the count
    // stays at two until `moved` lets go.
    first.Receive() = copy.Detach();
    moved.Reset();
    CHECK(deletions.empty());

    first = new CDeletedAtOnce(deletions);
    CHECK(deletions.size() == 1);
    // Adopt takes over the detached reference without adding one, so the temporary deletes the
    // object at the end of the statement.
    CSmartPointerT<CDeletedAtOnce>::Adopt(first.Detach());
    CHECK(deletions.size() == 2);
}

TEST_CASE("an object released inside its own call is deleted afterwards, once, on the releasing thread") {
    CThreadWrapper* thread = test::StartRavlin().GetDefaultNetworkThread();
    Deletions deletions;
    CSmartPointerT<CDeletedByTimer> object(new CDeletedByTimer(deletions));
    CHECK(test::RunOn(thread, [&] {
        CDeletedByTimer* released = object.Get();
        object.Reset();
        // The raw pointer is still good because the deletion is merely scheduled. The second Reset
        // brings the count to zero again, which must not schedule another.
        object = released;
        object.Reset();
        return deletions.empty();
    }));
    // The list has no lock, so it is read on the thread that writes to it.
    CHECK(test::WaitUntil([&] { return test::RunOn(thread, [&] { return !deletions.empty(); }); }));
    CHECK(deletions == Deletions{thread->GetId()});
    CHECK(test::Contains(test::ReadLog(), "Assert failed: !m_haveLaunched"));
}

TEST_CASE("a thread without timers cannot defer a deletion, and says so") {
    Deletions deletions;
    // On the stack, because the deletion is expected to fail; the object then ends with the test.
    CDeletedByTimer object(deletions);
    test::CTaskThread task(false);
    test::RunOn(task, [&] { CSmartPointerT<CDeletedByTimer>{&object}; });
    CHECK(test::Contains(test::ReadLog(), "CTimerDeleteT::Launch, Schedule() failed! rv=10005"));
}

TEST_CASE("an object is deleted on its own thread, or by the caller once that thread has stopped") {
    Deletions deletions;
    test::CTaskThread task;
    DeleteOnThread(new CDeletedAtOnce(deletions), task);
    task->Stop();
    REQUIRE(task->Join(test::kPatience.count()) == RV_OK);
    DeleteOnThread(new CDeletedAtOnce(deletions), task);
    CHECK(deletions == Deletions{task->GetId(), GetCurrentThreadId()});
}

TEST_CASE("a singleton is made once, and is visible only while it is whole") {
    CHECK(!CSingletonT<Outer>::InstanceIfExists());
    Outer* seen[4] = {};
    {
        // The end of this block waits for the four threads, so `seen` is filled before it is read.
        test::CTaskThread threads[4];
        for (int i = 0; i < 4; ++i)
            PostCall(threads[i], [&seen, i] { seen[i] = CSingletonT<Outer>::Instance(); });
    }
    REQUIRE(CSingletonT<Outer>::InstanceIfExists());
    for (Outer* outer : seen)
        CHECK(outer == CSingletonT<Outer>::InstanceIfExists());

    CCleanBase::CleanAll();
    CHECK(s_events == "outer ~inner ~outer");
    CHECK(!CSingletonT<Outer>::InstanceIfExists());
}
