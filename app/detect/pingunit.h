#pragma once

#include "Tesmor/handle.h"
#include "Tesmor/platform.h"
#include "app/detect/ping.h"

#include <cstdint>
#include <memory>
#include <string>

class CPingUnit;

// Sent by a ping thread to its sink's window when the series is complete; wParam is the CPingUnit.
constexpr UINT WM_PING_RESULT = WM_USER + 100;

// Receives the reports of ping series: its window turns WM_PING_RESULT into OnPingResult.
class IPingSink {
public:
    virtual void OnPingResult(const CPingUnit* aUnit) = 0;
    virtual HWND GetNotifyWindow() const = 0;

protected:
    ~IPingSink() = default;
};

// What the attempts of a series add up to. Both figures are truncated, and 0 with nothing to average.
struct PingTally {
    int attempts = 0;
    int failures = 0;
    int64_t totalRttMs = 0;

    int LossPercent() const;
    int AverageDelay() const;
};

// One series of echoes to one host, half a second apart, on a thread of its own. It gives up after five
// failures in a row.
// The thread shares the ownership of the unit and knows of the sink only its window, so the owner may let go
// of the unit, and the sink may be deleted, while the thread is stuck in a name look-up.
class CPingUnit : public std::enable_shared_from_this<CPingUnit> {
public:
    CPingUnit(const IPingSink* aSink, const std::string& aHost, int aTimes);

    // Answers 0 when the series can't run or report: there is no thread, or the sink has no window.
    int StartPing();

    // Asks the series to end without a report.
    void RequestStop();

    // Waits for the thread to end. The series may be reporting, so sends to this thread are answered
    // meanwhile.
    void Join(DWORD aMilliseconds) const;

    const std::string& GetHost() const { return m_ping.GetHost(); }

    // May be read once the series has reported.
    const PingTally& GetTally() const { return m_tally; }

private:
    static unsigned __stdcall PingThreadProc(void* aUnit);

    void RunSeries();
    bool IsStoppedWithin(DWORD aMilliseconds) const;
    void OnPingStop();

    const HWND m_notifyWindow;
    const int m_nTimes;
    CKernelHandle m_stopEvent;
    CKernelHandle m_hThread;
    // Holds the unit from StartPing until the thread has taken over.
    std::shared_ptr<CPingUnit> m_threadsShare;
    CPing m_ping;
    PingTally m_tally;
};
