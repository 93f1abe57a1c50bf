/*
 * Checks how the network thread manager spreads connections over its threads, by the load each
 * thread carries and by the group a connection belongs to. The Balancer fixture finds the threads
 * and wraps the two questions the tests ask: which thread is chosen, and what the loads are. The
 * manager is one object for the whole process, so loads outlast a test, and the expected choices
 * hold only if a test starts with both threads at zero. CBarrier brings three threads to the same
 * point for the race between members of one group.
 */
#include "Ravlin/core/netthreadmgr.h"
#include "tests/support/ravlin.h"

#include <atomic>
#include <string>

namespace {

using Loads = std::vector<unsigned long>;

struct Balancer {
    Loads GetLoads() const {
        Loads loads;
        for (CThreadWrapper* thread : threads)
            CHECK(thread->GetThreadLoad(loads.emplace_back()) == RV_OK);
        return loads;
    }

    DWORD Choose(LBStrategy aStrategy, const std::string& aGroup = "") {
        CThreadWrapper* thread = nullptr;
        REQUIRE(balancer.LoadBalance(thread, aStrategy, aGroup) == RV_OK);
        return thread->GetId();
    }

    const std::vector<CThreadWrapper*> threads = test::NetworkThreads();
    // The tests expect `first` on a tie, so they rely on threads[0] having the lower id.
    const DWORD first = threads[0]->GetId();
    const DWORD second = threads[1]->GetId();
    CNetworkThreadManager& balancer = *CNetworkThreadManager::Instance();
};

// Lets a number of threads go on only together.
class CBarrier {
public:
    explicit CBarrier(int aCount) : m_count(aCount) {}

    void Pass() {
        // The round is read before this thread counts itself in. Read afterwards, it could already
        // be the next round, and the thread would wait for one that does not come.
        const int round = m_round;
        if (++m_arrived == m_count) {
            // Reset before the round moves on, because a thread that is let go may enter the next
            // Pass at once.
            m_arrived = 0;
            ++m_round;
            return;
        }
        while (m_round == round)
            Sleep(0);
    }

private:
    const int m_count;
    std::atomic<int> m_arrived{0};
    std::atomic<int> m_round{0};
};

} // namespace

TEST_CASE_FIXTURE(Balancer, "two connections of one group that come together land on one thread") {
    // Each pair comes while the group's only other connection leaves a thread that carries more.
    constexpr int kPairs = 1000;
    // The group's thread carries 1 + 10 = 11 against 0 on the other. Once the group is forgotten,
    // the next connection goes to the other thread, so a pair that was not kept together would
    // show.
    constexpr int kHeavier = 10;
    CBarrier barrier(3);
    std::atomic<int> parted{0};
    DWORD pair[2] = {};
    const auto arrive = [&](int aMember) {
        for (int i = 0; i < kPairs; ++i) {
            const std::string group = "pair" + std::to_string(i);
            // The two lambdas must pass the barrier equally often, three times a round. The first
            // pass starts the race, the second comes when both members are placed and the old
            // connection has left, and the third when the loads are back at zero.
            barrier.Pass();
            balancer.GetThreadOfLeastLeadWithGroupID(group, pair[aMember], nullptr);
            barrier.Pass();
            // The pair is plain memory. It can be read here because both members wrote their ids
            // before the second pass.
            if (aMember == 0)
                parted += pair[0] != pair[1];
            balancer.ResetGroupIDWithThread(group);
            barrier.Pass();
        }
    };
    const auto leave = [&] {
        for (int i = 0; i < kPairs; ++i) {
            const std::string group = "pair" + std::to_string(i);
            DWORD home = 0;
            balancer.GetThreadOfLeastLeadWithGroupID(group, home, nullptr);
            for (int load = 0; load < kHeavier; ++load)
                balancer.IncreaseThreadLoad(home, LB_LEAST_LOAD, "", false);
            barrier.Pass();
            balancer.ResetGroupIDWithThread(group);
            barrier.Pass();
            for (int load = 0; load < kHeavier; ++load)
                balancer.DecreaseThreadLoad(home, LB_LEAST_LOAD, false, "");
            barrier.Pass();
        }
    };
    {
        // The end of the block waits for the three threads, so the count and the loads are final
        // when they are checked.
        test::CTaskThread members[3];
        PostCall(members[0], [&] { arrive(0); });
        PostCall(members[1], [&] { arrive(1); });
        PostCall(members[2], leave);
    }
    CHECK(parted.load() == 0);
    CHECK(GetLoads() == Loads{0, 0});
}

TEST_CASE_FIXTURE(Balancer, "the least loaded thread is chosen, and the lower id on a tie") {
    // The main thread is chosen although it is not a network thread.
    CHECK(Choose(LB_CURRENT_THREAD) == GetCurrentThreadId());
    CHECK(Choose(LB_LEAST_LOAD) == first);
    balancer.IncreaseThreadLoad(first, LB_LEAST_LOAD, "", false);
    CHECK(Choose(LB_LEAST_LOAD) == second);
    // Load added under another strategy counts just the same: the threads now stand at 1 and 1,
    // and the tie goes to `first`.
    balancer.IncreaseThreadLoad(second, LB_CURRENT_THREAD, "", true);
    CHECK(Choose(LB_LEAST_LOAD) == first);
    CHECK(GetLoads() == Loads{1, 1});

    // Leaves 1 on `first` and 0 on `second`.
    balancer.DecreaseThreadLoad(second, LB_CURRENT_THREAD, true, "");
    CHECK(Choose(LB_LEAST_LOAD) == second);
    balancer.DecreaseThreadLoad(first, LB_LEAST_LOAD, false, "");
    CHECK(GetLoads() == Loads{0, 0});
}

TEST_CASE_FIXTURE(Balancer, "a group stays on its thread until its last connection has left") {
    // The load handed back already includes the connection that asked, so the two calls give 1 and
    // 2.
    for (const unsigned long expectedLoad : {1, 2}) {
        DWORD id = 0;
        unsigned long load = 0;
        CHECK(balancer.GetThreadOfLeastLeadWithGroupID("room", id, &load) == RV_OK);
        CHECK(id == first);
        CHECK(load == expectedLoad);
    }
    balancer.ResetGroupIDWithThread("room");
    // One connection is left on `first` and `second` has none, so by load alone the choice would
    // be `second`. The group decides.
    CHECK(Choose(LB_GROUP, "room") == first);
    balancer.ResetGroupIDWithThread("room");
    balancer.ResetGroupIDWithThread("room");
    CHECK(GetLoads() == Loads{0, 0});

    balancer.IncreaseThreadLoad(first, LB_GROUP, "hall", false);
    CHECK(Choose(LB_GROUP, "hall") == first);
    CHECK(Choose(LB_GROUP, "room") == second);
    CHECK(balancer.DecreaseThreadLoad(first, LB_GROUP, false, "unknown") == RV_ERROR_NOT_FOUND);
    CHECK(GetLoads() == Loads{0, 0});
}

TEST_CASE_FIXTURE(Balancer, "an unknown thread, strategy or empty group is refused and changes no load") {
    const DWORD main = GetCurrentThreadId();
    CThreadWrapper* thread = nullptr;
    unsigned long load = 0;
    CHECK(balancer.LoadBalance(thread, LB_GROUP, "") == RV_ERROR_FAILURE);
    // The value lies outside the known strategies, and a valid group name does not save it.
    CHECK(balancer.LoadBalance(thread, static_cast<LBStrategy>(3), "room") == RV_ERROR_FAILURE);
    // The manager knows network threads only, so the id of the main thread is not found.
    CHECK(balancer.GetThreadLoad(main, load) == RV_ERROR_NOT_FOUND);
    CHECK(balancer.IncreaseThreadLoad(main, LB_LEAST_LOAD, "", false) == RV_ERROR_NOT_FOUND);
    CHECK(balancer.DecreaseThreadLoad(main, LB_LEAST_LOAD, false, "") == RV_ERROR_NOT_FOUND);
    // The thread is known here, but a group strategy without a group name is refused before any
    // load changes.
    CHECK(balancer.IncreaseThreadLoad(first, LB_GROUP, "", false) == RV_ERROR_FAILURE);
    CHECK(balancer.DecreaseThreadLoad(second, LB_GROUP, false, "") == RV_ERROR_FAILURE);
    CHECK(GetLoads() == Loads{0, 0});
}

TEST_CASE_FIXTURE(Balancer, "each network thread has buffers of its own") {
    iovec* arrays[2];
    char* buffers[2];
    CHECK(balancer.GetThreadBuffers(GetCurrentThreadId(), arrays[0], buffers[0]) == RV_ERROR_NOT_FOUND);
    REQUIRE(balancer.GetThreadBuffers(first, arrays[0], buffers[0]) == RV_OK);
    REQUIRE(balancer.GetThreadBuffers(second, arrays[1], buffers[1]) == RV_OK);
    CHECK(arrays[0] != arrays[1]);
    // Different addresses are not enough: the buffers must lie at least one buffer size apart, or
    // they would overlap.
    CHECK(std::abs(buffers[0] - buffers[1]) >= kReceiveBufferSize);
}
