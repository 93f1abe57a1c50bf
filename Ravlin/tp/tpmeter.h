#pragma once

#include <cstdint>

// What a connection knows about its path: how long each direction has been quiet, the round-trip time and the
// share of the sent bytes that the peer never got. Times are millisecond ticks and totals are byte counts;
// both wrap, so only their differences mean anything.
class CTPMeter {
public:
    // One answer to a loss probe, set against the answer before it.
    struct ProbeSample {
        uint32_t roundTrip;
        // How far that is from the current round-trip time.
        uint32_t deviation;
        uint32_t peerReceiveTotal;
        uint32_t peerReceiveGrowth;
        uint32_t sendGrowth;

        // A late answer would count what is still under way as lost.
        bool IsTimely() const { return deviation <= kProbeToleranceMs; }
    };

    void CountSent(uint32_t aBytes) { m_sendTotal += aBytes; }
    void NoteSendTime(uint32_t aNow) { m_lastSendTime = aNow; }
    void CountReceived(uint32_t aBytes, uint32_t aNow);

    uint32_t GetSendTotal() const { return m_sendTotal; }
    uint32_t GetReceiveTotal() const { return m_receiveTotal; }
    uint32_t GetLastSendTime() const { return m_lastSendTime; }
    uint32_t GetTimeSinceSend(uint32_t aNow) const { return aNow - m_lastSendTime; }
    uint32_t GetTimeSinceReceive(uint32_t aNow) const { return aNow - m_dwLastRecvTime; }

    uint32_t GetRtt() const { return m_dwCurrentRTT; }
    void SetRtt(uint32_t aRtt) { m_dwCurrentRTT = aRtt; }

    // True if the sample was far enough from the current value to replace it.
    bool OfferRttSample(uint32_t aRoundTrip);

    bool HasSentSinceProbe() const { return m_sendTotal != m_sendSnapshot; }
    ProbeSample MeasureProbe(uint32_t aRoundTrip, uint32_t aPeerReceiveTotal) const;

    // Starts the next interval. Only a trusted sample changes the rates.
    void CloseInterval(const ProbeSample& aSample, bool aTrusted);

    // In percent: since the start, and between the last two answers.
    uint32_t GetLossRate() const { return m_lossRate; }
    uint32_t GetIntervalLossRate() const { return m_intervalLossRate; }
    void ResetIntervalLossRate() { m_intervalLossRate = 0; }

private:
    static constexpr uint32_t kRttToleranceMs = 20;
    static constexpr uint32_t kProbeToleranceMs = 50;

    uint32_t m_lastSendTime = 0;
    uint32_t m_dwLastRecvTime = 0;
    uint32_t m_dwCurrentRTT = 100;
    uint32_t m_sendTotal = 0;
    uint32_t m_receiveTotal = 0;
    uint32_t m_sendSnapshot = 0;
    uint32_t m_peerReceiveSnapshot = 0;
    uint32_t m_lossRate = 0;
    uint32_t m_intervalLossRate = 0;
};
