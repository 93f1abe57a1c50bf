#pragma once

#include "tests/support/endpoint.h"
#include "tests/support/host.h"

#include <array>

namespace test {

// One of the ways in which a user reaches the network threads.
struct Road {
    std::string name;
    CThreadWrapper* caller;
    ThreadStrategy strategy;
    CThreadWrapper* calledBackOn;
};

inline std::array<Road, 3> Roads() {
    CThreadWrapper* main = StartRavlin().GetMainThread();
    CThreadWrapper* first = StartRavlin().GetDefaultNetworkThread();
    CThreadWrapper* other = NetworkThreads()[NetworkThreads()[0] == first ? 1 : 0];
    return {{{"main thread", main, TS_CALLER_THREAD, main},
             {"network thread", other, TS_CALLER_THREAD, other},
             {"main thread, called back on the network thread", main, TS_NETWORK_THREAD, first}}};
}

// A port that this program has not used yet.
inline int NextPort() {
    static int port = 20000;
    return ++port;
}

inline std::string TcpPeer(const std::string& aRole, int aPort, const std::string& aSteps) {
    return "tcp_peer.py " + aRole + " " + std::to_string(aPort) + " " + aSteps;
}

// Keeps a thread busy until Release, or the end of this object.
class CHeldThread {
public:
    explicit CHeldThread(
        CThreadWrapper* aThread, std::function<void()> aAfterwards = [] {})
        : m_thread(aThread) {
        PostCall(aThread, [this, aAfterwards] {
            m_isHeld = true;
            while (!m_isReleased)
                Sleep(1);
            aAfterwards();
        });
        REQUIRE(WaitUntil([this] { return m_isHeld.load(); }));
    }

    ~CHeldThread() { Release(); }

    // Returns when the thread has also handled what was queued meanwhile.
    void Release() {
        m_isReleased = true;
        RunOn(m_thread, [] {});
    }

private:
    CThreadWrapper* const m_thread;
    std::atomic<bool> m_isHeld{false};
    std::atomic<bool> m_isReleased{false};
};

} // namespace test
