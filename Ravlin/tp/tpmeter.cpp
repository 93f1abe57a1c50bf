#include "Ravlin/tp/tpmeter.h"

namespace {

uint32_t Distance(uint32_t aFirst, uint32_t aSecond) {
    return aFirst > aSecond ? aFirst - aSecond : aSecond - aFirst;
}

uint32_t LossPercent(uint32_t aSent, uint32_t aReceived) {
    if (aReceived >= aSent)
        return 0;
    // Volatile, because the x87 unit would otherwise skip the rounding to single precision.
    const volatile float share = static_cast<float>(static_cast<double>(aSent - aReceived) / aSent);
    return static_cast<uint32_t>(share * 100.0);
}

} // namespace

void CTPMeter::CountReceived(uint32_t aBytes, uint32_t aNow) {
    m_receiveTotal += aBytes;
    m_dwLastRecvTime = aNow;
}

bool CTPMeter::OfferRttSample(uint32_t aRoundTrip) {
    if (Distance(aRoundTrip, m_dwCurrentRTT) <= kRttToleranceMs)
        return false;
    m_dwCurrentRTT = aRoundTrip;
    return true;
}

CTPMeter::ProbeSample CTPMeter::MeasureProbe(uint32_t aRoundTrip, uint32_t aPeerReceiveTotal) const {
    return {aRoundTrip, Distance(aRoundTrip, m_dwCurrentRTT), aPeerReceiveTotal,
            aPeerReceiveTotal - m_peerReceiveSnapshot, m_sendTotal - m_sendSnapshot};
}

void CTPMeter::CloseInterval(const ProbeSample& aSample, bool aTrusted) {
    if (aTrusted) {
        m_lossRate = LossPercent(m_sendTotal, aSample.peerReceiveTotal);
        m_intervalLossRate = LossPercent(aSample.sendGrowth, aSample.peerReceiveGrowth);
    }
    m_sendSnapshot = m_sendTotal;
    m_peerReceiveSnapshot = aSample.peerReceiveTotal;
}
