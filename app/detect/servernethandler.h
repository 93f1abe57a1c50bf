#pragma once

#include "app/detect/detecthandler.h"
#include "app/detect/detectview.h"
#include "app/detect/pingunit.h"
#include "app/detect/resultsignal.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// A measurement server and, once its series has reported, its figures.
struct ServerNetInfo {
    std::wstring strName;
    std::string strUrl;
    int nAvgDelay = 0;
    int nLossPercent = 0;
    bool bDone = false;
};

// Measures the delay and loss of ICMP echo to each server.
// From StartAsync on, each series runs on a thread of its own and reports to a hidden window of the
// user-interface thread; DoDetect waits until all have reported or the check is stopped.
class CServerNetHandler : public IDetectHandler, public IPingSink {
public:
    // The limits come from the data item "svrdata".
    explicit CServerNetHandler(const std::vector<ServerEntry>& aServers = {});
    ~CServerNetHandler() override;

    int GetType() const override { return DETECT_SERVER_NET; }
    int DoDetect() override;
    int IsAsync() const override { return 1; }
    int StartAsync() override { return Start(); }
    void StopAsync() override { StopPing(); }

    void OnPingResult(const CPingUnit* aUnit) override;
    HWND GetNotifyWindow() const override { return m_hNotifyWnd.Get(); }

    // Takes the limits that the XML text of "svrdata" names; the others keep their values.
    void ReadLimits(const char* aXml);

    bool IsAllDelayOk() const;
    bool IsAllLossOk() const;

    // The number of servers that are within both limits.
    int GetGoodServerCount() const;

    // Of the servers with the lowest loss the one with the lowest delay, and of equals the last.
    // Null when there is none within 2000 ms.
    const ServerNetInfo* GetBestServer() const;

    std::vector<ServerNetInfo> m_vecServerNetInfo;
    // Every server has reported. Stays false when the check is stopped before.
    std::atomic<bool> m_bDone{false};
    // The highest acceptable loss in percent and average delay in milliseconds, and the echoes per server.
    int m_nLostLimit = 1;
    int m_nDelayLimit = 35;
    int m_nPingTimes = 100;

private:
    void LoadServerConfig();
    int Start();
    void StopPing();
    void Record(const std::string& aHost, int aAvgDelay, int aLossPercent);

    CResultSignal m_signal{L"CServerNetHandler"};
    std::vector<std::shared_ptr<CPingUnit>> m_vecPingUnits;
    CWindowHandle m_hNotifyWnd;
};
