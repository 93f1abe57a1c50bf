// Returns from main while every thread of the library is logging, allocating and posting. With the argument
// "stuck", one more thread never comes back from its message.

#include "Ravlin/core/callmsg.h"
#include "Ravlin/ravlin.h"
#include "Tesmor/log.h"

#include <atomic>
#include <string>
#include <vector>

namespace {

std::atomic<int> s_hops{0};

// Made before the library starts, and so destroyed while the program is already on its way out.
struct Survivor : CTimerWrapperSink {
    ~Survivor() override {
        timer.Cancel();
        LOG_TRACE(LOG_INFO, "messages still held=" << load.use_count() - 1);
    }

    void OnTimer(CTimerWrapper*) override {}

    CTimerWrapper timer;
    std::vector<CThreadWrapper*> threads;
    std::shared_ptr<int> load = std::make_shared<int>();
} s_survivor;

void Hop(size_t aIndex) {
    const auto& threads = s_survivor.threads;
    PostCall(threads[aIndex % threads.size()],
             [aIndex, load = s_survivor.load, text = std::string(100, 'x')] {
                 LOG_TRACE(LOG_INFO, text);
                 PostCall(CThreadManager::Instance()->GetMainThread(), [load] {});
                 ++s_hops;
                 Hop(aIndex + 1);
             });
}

} // namespace

int main(int aCount, char** aArguments) {
    CThreadManager::SetNetThreadNum(3);
    CThreadManager* manager = CThreadManager::Instance();
    auto& threads = s_survivor.threads;
    manager->GetNetworkThreadList(threads);
    manager->CreateTaskThread(threads.emplace_back(), 0);
    manager->CreateTaskThread(threads.emplace_back(), 1);
    s_survivor.timer.Schedule(&s_survivor, CTimeValueWrapper(1), 0);

    if (aCount > 1 && aArguments[1] == std::string("stuck")) {
        CThreadWrapper* stuck = nullptr;
        manager->CreateTaskThread(stuck);
        PostCall(stuck, [] {
            for (;;)
                LOG_TRACE(LOG_INFO, std::string(100, 's'));
        });
    }

    for (size_t i = 0; i < 2 * threads.size(); ++i)
        Hop(i);
    while (s_hops < 100)
        Sleep(1);
    return 0;
}
