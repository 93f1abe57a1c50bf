#pragma once

#include "Ravlin/proxy/proxymgr.h"
#include "tests/support/testing.h"

#include <atomic>
#include <functional>
#include <string>

namespace test {

// Asks the proxy manager as a request does, and puts the answers into words.
class CWalker : private IObserver {
public:
    explicit CWalker(CProxyManager& aManager, const std::string& aHost = "server", unsigned short aPort = 80)
        : m_manager(aManager), m_host(aHost), m_port(aPort) {}

    std::string Next() {
        const ProxyLookupResult result = m_manager.GetProxyInfo(m_host, m_port, walk, proxy);
        if (result != PROXY_LOOKUP_GOT)
            return result == PROXY_LOOKUP_PENDING ? "pending" : "none";
        if (!proxy)
            return "direct";
        const char* const types[] = {"", "http ", "https ", "socks4 ", "socks5 "};
        return types[proxy->GetType()] + proxy->GetHost() + ":" + std::to_string(proxy->GetPort());
    }

    // The remaining candidates, waiting for them where it must.
    std::string All(std::chrono::milliseconds aLimit = kPatience) {
        std::string all;
        for (std::string next; (next = Next()) != "none";) {
            REQUIRE(all.size() < 1000);
            if (next == "pending")
                REQUIRE(PumpUntil([this, before = resumed.load()] { return resumed > before; }, aLimit));
            else
                all += (all.empty() ? "" : ", ") + next;
        }
        return all;
    }

    int RestartIfExhausted() { return m_manager.RestartIfExhausted(m_host, m_port, walk); }

    CProxyWalk walk{*this};
    CSmartPointerT<CHttpProxyInfo> proxy;
    std::function<void()> onResume = [] {};
    DWORD resumedOn = 0;
    std::atomic<int> resumed{0};

private:
    void OnObserve(const char* /*aTopic*/, void* /*aData*/) override {
        onResume();
        resumedOn = GetCurrentThreadId();
        ++resumed;
    }

    CProxyManager& m_manager;
    const std::string m_host;
    const unsigned short m_port;
};

} // namespace test
