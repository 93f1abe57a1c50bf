#include "Ravlin/transport/dnsmanager.h"

#include "tests/Ravlin/transport/roads.h"

using namespace test;

namespace {

constexpr CDnsManager::Mode kModes[] = {CDnsManager::Mode::Window, CDnsManager::Mode::DnsThread};

// A manager of its own, with an empty cache.
class CManager {
public:
    explicit CManager(CDnsManager::Mode aMode) {
        RunOnNetworkThread([&] { m_manager = std::make_unique<CDnsManager>(aMode); });
    }
    ~CManager() {
        RunOnNetworkThread([&] { m_manager.reset(); });
    }

    CDnsManager& operator*() const { return *m_manager; }
    CDnsManager* operator->() const { return m_manager.get(); }

private:
    std::unique_ptr<CDnsManager> m_manager;
};

// The host's address, or the code of the failure.
std::string SyncResolve(CDnsManager& aManager, const std::string& aHost) {
    CSmartPointerT<CDnsRecord> record;
    const int rv = aManager.SyncResolve(record.Receive(), aHost);
    return rv == RV_OK ? std::string(CNetAddress::IpAddr4BytesToString(record->GetIpAddr()))
                       : std::to_string(rv);
}

struct CLookup : IObserver {
    CLookup(CDnsManager& aManager, std::string aHost) : manager(aManager), host(std::move(aHost)) {}

    int Start() {
        CSmartPointerT<CDnsRecord> record;
        const int rv = manager.AsyncResolve(record.Receive(), host, this);
        if (record)
            answer = CNetAddress::IpAddr4BytesToString(record->GetIpAddr());
        return rv;
    }

    void OnObserve(const char* aTopic, void* aData) override {
        topic = aTopic;
        thread = GetCurrentThreadId();
        if (const int error = *static_cast<int*>(aData))
            answer = std::to_string(error);
        else if (Start() == RV_ERROR_PENDING)
            return; // The answer has left the cache again while this thread was held up.
        ++calls;
    }

    std::string Await() {
        REQUIRE(PumpUntil([this] { return calls > 0; }));
        return answer;
    }

    CDnsManager& manager;
    const std::string host;
    std::string answer;
    std::string topic;
    DWORD thread = 0;
    std::atomic<int> calls{0};
};

void AddHostNames() {
    static const bool s_once = [] {
        for (const std::string digit : {"1", "2", "3"})
            AddHostName("host" + digit + ".test", "127.0.1." + digit);
        return true;
    }();
    CHECK(s_once);
}

} // namespace

TEST_CASE("a new manager does not wait for the network thread, and lookups queue until it has its window") {
    AddHostNames();
    CThreadWrapper* network = StartRavlin().GetDefaultNetworkThread();

    // That thread could be waiting for the lock under which singletons are made.
    std::atomic<bool> isMade{false};
    bool wasMadeMeanwhile = false;
    PostCall(network, [&] { wasMadeMeanwhile = WaitUntil([&] { return isMade.load(); }, 20s); });
    auto manager = std::make_unique<CDnsManager>();
    CLookup lookup(*manager, "host1.test");
    CHECK(lookup.Start() == RV_ERROR_PENDING);
    isMade = true;

    CHECK(lookup.Await() == "127.0.1.1");
    CHECK(RunOn(network, [&] { return manager.reset(), wasMadeMeanwhile; }));
}

TEST_CASE("each observer is told once, on its own thread, about its own host") {
    AddHostNames();
    for (const auto mode : kModes) {
        CAPTURE(mode);
        CManager manager(mode);
        CLookup first(*manager, "host1.test"), twin(*manager, "host1.test"),
            unknown(*manager, "unknown.test");
        CLookup removed(*manager, "host3.test"), elsewhere(*manager, "host2.test");

        CHECK(unknown.Start() == RV_ERROR_PENDING);
        CHECK(unknown.Start() == RV_ERROR_PENDING);
        CHECK(first.Start() == RV_ERROR_PENDING);
        const bool twinWaits = twin.Start() == RV_ERROR_PENDING;
        CHECK(removed.Start() == RV_ERROR_PENDING);
        CHECK(manager->RemoveObserver(&removed) == RV_OK);
        CHECK(manager->RemoveObserver(&removed) == RV_ERROR_NOT_FOUND);
        CThreadWrapper* other = Roads()[1].caller;
        CHECK(RunOn(other, [&] { return elsewhere.Start(); }) == RV_ERROR_PENDING);

        CHECK(elsewhere.Await() == "127.0.1.2");
        CHECK(elsewhere.thread == other->GetId());
        CHECK(first.Await() == "127.0.1.1");
        CHECK(first.thread == GetCurrentThreadId());
        CHECK(first.topic == "DnsManager");
        CHECK((twinWaits ? twin.Await() : twin.answer) == "127.0.1.1");
        CHECK(std::stoi(unknown.Await()) >= WSAHOST_NOT_FOUND);

        PumpFor(100ms);
        CHECK(first.calls == 1);
        CHECK(unknown.calls == 1);
        CHECK(removed.calls == 0);
    }
}

TEST_CASE("synchronous lookups of pending names leave no observer waiting and mix up no answers") {
    AddHostNames();
    for (const auto mode : kModes) {
        CAPTURE(mode);
        CManager manager(mode);
        CLookup running(*manager, "host1.test"), queued(*manager, "host2.test"), last(*manager, "host3.test");
        {
            CHeldThread held(StartRavlin().GetDefaultNetworkThread());
            for (CLookup* lookup : {&running, &queued, &last})
                CHECK(lookup->Start() == RV_ERROR_PENDING);
            CHECK(SyncResolve(*manager, running.host) == "127.0.1.1");
            CHECK(SyncResolve(*manager, queued.host) == "127.0.1.2");
        }
        CHECK(running.Await() == "127.0.1.1");
        CHECK(queued.Await() == "127.0.1.2");
        CHECK(last.Await() == "127.0.1.3");
        PumpFor(100ms);
        CHECK(running.calls + queued.calls + last.calls == 3);
    }
}

TEST_CASE("a host whose entry is larger than the usual buffer still resolves") {
    std::string names = "large.test";
    for (int i = 0; i < 30; ++i)
        names += " " + std::string(50, 'a') + std::to_string(i) + ".test";
    AddHostName(names, "127.0.1.4");

    for (const auto mode : kModes) {
        CAPTURE(mode);
        CManager manager(mode);
        CLookup lookup(*manager, "large.test");
        CHECK(lookup.Start() == RV_ERROR_PENDING);
        CHECK(lookup.Await() == "127.0.1.4");
    }
}

TEST_CASE("an answer is kept for a few seconds, a failure not at all") {
    CManager manager(CDnsManager::Mode::Window);
    {
        // Its timer cannot run meanwhile.
        CHeldThread held(StartRavlin().GetDefaultNetworkThread());
        CHECK(SyncResolve(*manager, "moving.test") == "20002");
        AddHostName("moving.test", "127.0.1.5");
        CHECK(SyncResolve(*manager, "moving.test") == "127.0.1.5");
        RunOnHost("sed s/127.0.1.5/127.0.1.6/ /etc/hosts >hosts && cat hosts >/etc/hosts");
        CHECK(SyncResolve(*manager, "moving.test") == "127.0.1.5");
    }
    CHECK(PumpUntil([&] { return SyncResolve(*manager, "moving.test") == "127.0.1.6"; }));
}
