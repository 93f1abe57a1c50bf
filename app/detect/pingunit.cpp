#include "app/detect/pingunit.h"

#include "Tesmor/log.h"
#include "app/detect/threadwait.h"

#include <process.h>

namespace {

constexpr int kMaxFailuresInRow = 5;
constexpr DWORD kPauseMs = 500;

} // namespace

int PingTally::LossPercent() const {
    return attempts > 0 ? static_cast<int>(int64_t{failures} * 100 / attempts) : 0;
}

int PingTally::AverageDelay() const {
    const int replies = attempts - failures;
    return replies > 0 ? static_cast<int>(totalRttMs / replies) : 0;
}

CPingUnit::CPingUnit(const IPingSink* aSink, const std::string& aHost, int aTimes)
    : m_notifyWindow(aSink->GetNotifyWindow()),
      m_nTimes(aTimes),
      m_stopEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      m_ping(aHost, m_stopEvent.Get()) {}

int CPingUnit::StartPing() {
    if (!m_notifyWindow || !m_stopEvent)
        return 0;
    m_threadsShare = shared_from_this();
    m_hThread.Reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, PingThreadProc, this, 0, nullptr)));
    if (m_hThread)
        return 1;
    m_threadsShare = nullptr;
    return 0;
}

void CPingUnit::RequestStop() {
    SetEvent(m_stopEvent.Get());
}

void CPingUnit::Join(DWORD aMilliseconds) const {
    if (m_hThread)
        WaitAnsweringSends(m_hThread.Get(), aMilliseconds);
}

unsigned __stdcall CPingUnit::PingThreadProc(void* aUnit) {
    const std::shared_ptr<CPingUnit> unit = std::move(static_cast<CPingUnit*>(aUnit)->m_threadsShare);
    unit->RunSeries();
    if (!unit->IsStoppedWithin(0))
        unit->OnPingStop();
    return 0;
}

void CPingUnit::RunSeries() {
    int failuresInRow = 0;
    while (m_tally.attempts < m_nTimes && !IsStoppedWithin(0)) {
        ++m_tally.attempts;
        if (PingResult result; m_ping.Init() && m_ping.PingCore(m_ping.GetAddress(), &result)) {
            m_tally.totalRttMs += result.rttMs;
            failuresInRow = 0;
        } else {
            ++m_tally.failures;
            if (++failuresInRow == kMaxFailuresInRow)
                return;
        }
        if (IsStoppedWithin(kPauseMs))
            return;
    }
}

bool CPingUnit::IsStoppedWithin(DWORD aMilliseconds) const {
    return WaitForSingleObject(m_stopEvent.Get(), aMilliseconds) == WAIT_OBJECT_0;
}

void CPingUnit::OnPingStop() {
    LOG_TRACE_THIS(LOG_INFO, "Ping Stop addr = " << GetHost() << ", m_nPingCount = " << m_tally.attempts);
    SendMessageW(m_notifyWindow, WM_PING_RESULT, reinterpret_cast<WPARAM>(this), 0);
}
