#include "Ravlin/tp/udpbuffers.h"

#include "Tesmor/log.h"
#include "Tesmor/result.h"

#include <algorithm>
#include <utility>

namespace {

constexpr size_t kMaxResendsPerAck = 17;
constexpr uint32_t kImmediateAckBytes = 8192;
// Below this, a round trip is too short for the clock to tell.
constexpr uint32_t kMinRttMs = 10;

// How long a receiver lets a gap be, after the round trip that its connection measured, before it names the
// gap in a NAK: one and a half round trips. A sender waits that long for the answer to a probe too.
uint32_t GetGapPatience(uint32_t aRtt) {
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{std::max(aRtt, kMinRttMs)} * 3 / 2, UINT32_MAX));
}

// How long from aNow until a wait of aWait that began at aFrom runs out; 0 once it has.
uint32_t GetLeft(uint32_t aNow, uint32_t aFrom, uint32_t aWait) {
    const uint32_t waited = aNow - aFrom;
    return waited >= aWait ? 0 : aWait - waited;
}

} // namespace

void CResendClock::AddSample(uint32_t aRoundTrip) {
    // Smoothed by 1/8 and the variation by 1/4, in the scaled units of the members.
    const uint32_t sample = std::min(aRoundTrip, kMaxTimeoutMs);
    if (!m_hasSample) {
        m_hasSample = true;
        m_srtt8 = sample * 8;
        m_rttvar4 = sample * 2;
    } else {
        const uint32_t srtt = m_srtt8 / 8;
        const uint32_t deviation = srtt > sample ? srtt - sample : sample - srtt;
        m_rttvar4 = m_rttvar4 - m_rttvar4 / 4 + deviation;
        m_srtt8 = m_srtt8 - m_srtt8 / 8 + sample;
    }
    m_backoff = 0;
}

uint32_t CResendClock::Double(uint64_t aWait, uint32_t aTimes) {
    const uint64_t ceiling = std::max<uint64_t>(aWait, kMaxBackedOffMs);
    return static_cast<uint32_t>(
        std::min({aWait << std::min(aTimes, 16u), ceiling, uint64_t{kMaxTimeoutMs}}));
}

void CResendClock::BackOff() {
    if (m_backoff < 16 && GetTimeout() < kMaxBackedOffMs)
        ++m_backoff;
}

uint32_t CResendClock::GetTimeout() const {
    const uint64_t base = m_hasSample
                              ? std::max(kMinTimeoutMs, m_srtt8 / 8 + std::max(kGranularityMs, m_rttvar4))
                              : kInitialTimeoutMs;
    return Double(base, m_backoff);
}

void CUdpSendBuffer::Add(CPackagePtr aPdu, uint32_t aSequence, uint32_t aNow) {
    const uint32_t length = aPdu->GetPackageLength();
    aPdu->SavePackageReadPtr();
    m_outstanding += length;
    m_stored.push_back({std::move(aPdu), aSequence, length, aNow, 0, 0});
    ++m_unsent;
    SendWhatFits(aNow);
}

bool CUdpSendBuffer::Ack(const TPPdu& aPdu, uint32_t aNow) {
    bool moved = false;
    if (aPdu.type == TP_PDU_ACK) {
        moved = DropBelow(aPdu.sequence, aNow, true);
        if (aPdu.flag == 0)
            ResendOldest(aNow);
    } else if (!aPdu.missing.empty()) {
        // What a NAK acknowledges may have waited for the gap that it names.
        moved = DropBelow(aPdu.missing.front(), aNow, false);
        ResendListed(aPdu.missing, aNow);
    }
    if (moved)
        RestartClocks(aNow);
    SendWhatFits(aNow);
    return HasRoom();
}

void CUdpSendBuffer::OnTimer(uint32_t aNow) {
    if (!HasInFlight())
        return;
    ResendAskedAgain(aNow);
    if (aNow - m_resendFrom >= m_clock.GetTimeout()) {
        Stored& oldest = m_stored.front();
        LOG_TRACE_THIS(LOG_INFO,
                       "CUdpSendBuffer::OnTimer, send again, sn="
                           << oldest.sequence << ", last send time=" << oldest.lastSent
                           << ", dwCurrent=" << aNow << ", m_dwResendInterval=" << m_clock.GetTimeout()
                           << ", add=" << m_resendFrom + m_clock.GetTimeout() << ", m_pTP=" << m_pTP);
        SendAgain(oldest, aNow);
        if (Stored& newest = Newest(); &newest != &oldest)
            SendAgain(newest, aNow);
        m_clock.BackOff();
        m_resendFrom = aNow;
        ArmProbe(aNow);
    } else if (m_probeArmed && aNow - m_probeFrom >= GetProbeWait()) {
        LOG_TRACE_THIS(LOG_INFO,
                       "CUdpSendBuffer::OnTimer, probe, sn=" << Newest().sequence << ", m_pTP=" << m_pTP);
        SendAgain(Newest(), aNow);
        ArmProbe(aNow);
    }
}

void CUdpSendBuffer::ArmProbe(uint32_t aNow) {
    // A receiver that had all of this in order would have acknowledged it at once.
    const uint64_t mostHeaders = uint64_t{kMaxPduFixLength} * (m_stored.size() - m_unsent);
    m_probeFrom = aNow;
    m_probeArmed = m_inFlight >= mostHeaders + kImmediateAckBytes;
}

uint32_t CUdpSendBuffer::GetWait(uint32_t aNow) const {
    if (!HasInFlight())
        return kNothingDue;
    const uint32_t resend =
        std::min(GetLeft(aNow, m_resendFrom, m_clock.GetTimeout()), GetAskedAgainWait(aNow));
    return m_probeArmed ? std::min(resend, GetLeft(aNow, m_probeFrom, GetProbeWait())) : resend;
}

void CUdpSendBuffer::SetRoundTrip(uint32_t aRtt) {
    m_rtt = aRtt;
}

uint32_t CUdpSendBuffer::GetProbeWait() const {
    // Two round trips, and the time for which a receiver lets a gap be before it names it. That follows the
    // round trip that the receiver measured, which may be nearer to either of ours; a probe that comes too
    // soon is cheaper than one that comes late.
    const uint32_t roundTrip = m_clock.HasSample() ? m_clock.GetSmoothedRtt() : m_rtt;
    const uint64_t wait = uint64_t{2} * roundTrip + GetGapPatience(std::min(roundTrip, m_rtt));
    return CResendClock::Double(wait, m_clock.GetBackoff());
}

bool CUdpSendBuffer::DropBelow(uint32_t aSequence, uint32_t aNow, bool aIsTimely) {
    bool moved = false;
    // Only PDUs sent once tell how long their acknowledgement took, and only when none before them had to go
    // again: those waited behind that one at the receiver. The latest of them tells best.
    bool isSample = aIsTimely;
    uint32_t latestSent = 0;
    while (!m_stored.empty() && m_stored.front().sequence < aSequence) {
        const Stored& oldest = m_stored.front();
        // A peer may acknowledge what it cannot have had.
        if (m_unsent == m_stored.size()) {
            --m_unsent;
        } else {
            moved = true;
            m_inFlight -= oldest.length;
            isSample = isSample && oldest.resends == 0;
            latestSent = oldest.lastSent;
        }
        m_outstanding -= oldest.length;
        m_stored.pop_front();
    }
    if (moved && isSample)
        m_clock.AddSample(aNow - latestSent);
    return moved;
}

void CUdpSendBuffer::RestartClocks(uint32_t aNow) {
    m_resendFrom = m_probeFrom = aNow;
    m_probeArmed = true;
    for (size_t i = 0; i + m_unsent < m_stored.size(); ++i)
        m_stored[i].resendsAsked = 0;
}

void CUdpSendBuffer::ResendOldest(uint32_t aNow) {
    const size_t sent = m_stored.size() - m_unsent;
    for (size_t i = 0; i < std::min(sent, kMaxResendsPerAck); ++i) {
        if (Resend(m_stored[i], aNow))
            LOG_TRACE_THIS(LOG_INFO, "CUdpSendBuffer::Ack,send again, sn=" << m_stored[i].sequence);
    }
}

void CUdpSendBuffer::ResendListed(const std::vector<uint32_t>& aMissing, uint32_t aNow) {
    auto wanted = aMissing.begin();
    for (size_t i = 0; i + m_unsent < m_stored.size(); ++i) {
        Stored& stored = m_stored[i];
        if (wanted == aMissing.end() || stored.sequence > *wanted)
            break;
        if (stored.sequence == *wanted) {
            // The receiver may have named it before the last sending reached it, or that was lost.
            if (!Resend(stored, aNow)) {
                const auto at = std::lower_bound(m_askedAgain.begin(), m_askedAgain.end(), stored.sequence);
                if (at == m_askedAgain.end() || *at != stored.sequence)
                    m_askedAgain.insert(at, stored.sequence);
            }
            ++wanted;
        }
    }
    // What the list passes over without naming it has arrived.
    m_askedAgain.erase(std::remove_if(m_askedAgain.begin(), m_askedAgain.end(),
                                      [&aMissing](uint32_t aSequence) {
                                          return aSequence < aMissing.back() &&
                                                 !std::binary_search(aMissing.begin(), aMissing.end(),
                                                                     aSequence);
                                      }),
                       m_askedAgain.end());
}

const CUdpSendBuffer::Stored* CUdpSendBuffer::FindSent(uint32_t aSequence) const {
    const auto sent = m_stored.begin() + static_cast<ptrdiff_t>(m_stored.size() - m_unsent);
    const auto at =
        std::lower_bound(m_stored.begin(), sent, aSequence,
                         [](const Stored& aStored, uint32_t aWanted) { return aStored.sequence < aWanted; });
    return at != sent && at->sequence == aSequence ? &*at : nullptr;
}

void CUdpSendBuffer::ResendAskedAgain(uint32_t aNow) {
    auto kept = m_askedAgain.begin();
    for (const uint32_t sequence : m_askedAgain) {
        // Those acknowledged meanwhile are forgotten.
        if (Stored* const stored = const_cast<Stored*>(FindSent(sequence)); stored && !Resend(*stored, aNow))
            *kept++ = sequence;
    }
    m_askedAgain.erase(kept, m_askedAgain.end());
}

uint32_t CUdpSendBuffer::GetAskedAgainWait(uint32_t aNow) const {
    uint32_t wait = kNothingDue;
    for (const uint32_t sequence : m_askedAgain) {
        if (const Stored* const stored = FindSent(sequence))
            wait = std::min(wait, GetLeft(aNow, stored->lastSent, GetResendGap(*stored)));
    }
    return wait;
}

bool CUdpSendBuffer::Resend(Stored& aStored, uint32_t aNow) {
    if (aNow - aStored.lastSent < GetResendGap(aStored))
        return false;
    ++aStored.resendsAsked;
    SendAgain(aStored, aNow);
    return true;
}

uint32_t CUdpSendBuffer::GetResendGap(const Stored& aStored) const {
    // A resend that is asked for sooner after the last sending is still on its way. What the
    // acknowledgements show of the round trip, when they have shown it, tells best.
    const uint32_t roundTrip = std::max(m_clock.HasSample() ? m_clock.GetSmoothedRtt() : m_rtt, kMinRttMs);
    return CResendClock::Double(roundTrip, aStored.resendsAsked);
}

void CUdpSendBuffer::SendAgain(Stored& aStored, uint32_t aNow) {
    ++aStored.resends;
    Send(aStored, aNow);
}

void CUdpSendBuffer::SendWhatFits(uint32_t aNow) {
    while (m_unsent > 0 && m_inFlight < kWindow) {
        if (!HasInFlight())
            m_resendFrom = aNow;
        Stored& next = m_stored[m_stored.size() - m_unsent--];
        m_inFlight += next.length;
        Send(next, aNow);
        m_probeFrom = aNow;
        m_probeArmed = true;
    }
}

void CUdpSendBuffer::Send(Stored& aStored, uint32_t aNow) {
    aStored.lastSent = aNow;
    m_pTP->Transmit(*aStored.pdu);
    aStored.pdu->RewindPackage(true);
}

int CUdpRecvBuffer::RecvData(TPPdu aPdu, uint32_t aNow) {
    if (aPdu.sequence < m_nextExpected) {
        LOG_TRACE_THIS(LOG_INFO, "CUdpRecvBuffer::RecvData, re-receive data, sn=" << aPdu.sequence
                                                                                  << ", m_pTP=" << m_pTP);
        // The sender has not had our answer, or it would not send this again. Were that answer lost,
        // it would wait for the next one of the timer.
        if (aNow - m_lastAnswer >= m_nakDelay)
            SendAckOrNak(true, aNow);
        return RV_OK;
    }
    m_lastArrival = aNow;
    if (m_early.count(aPdu.sequence) == 0)
        m_nakRepeats = 0;
    NoteMessageEnd(aPdu);
    if (aPdu.sequence > m_nextExpected)
        KeepEarly(std::move(aPdu), aNow);
    else if (!DeliverWhatIsReady(std::move(aPdu)))
        return RV_ERROR_NOT_AVAILABLE;
    SendAckOrNak(false, aNow);
    return RV_OK;
}

void CUdpRecvBuffer::SetNakDelay(uint32_t aRtt) {
    m_nakDelay = GetGapPatience(aRtt);
}

void CUdpRecvBuffer::NoteMessageEnd(const TPPdu& aPdu) {
    if (aPdu.type != TP_PDU_RDATA_FIRST)
        return;
    // Every fragment but the last is as long as a fragment may be.
    const uint64_t end =
        uint64_t{aPdu.sequence} + (uint64_t{aPdu.total} + MAX_UDP_PACAKGE - 1) / MAX_UDP_PACAKGE;
    m_messageEnd =
        static_cast<uint32_t>(std::max<uint64_t>(m_messageEnd, std::min<uint64_t>(end, UINT32_MAX)));
}

bool CUdpRecvBuffer::DeliverWhatIsReady(TPPdu aPdu) {
    while (DeliverInOrder(std::move(aPdu))) {
        auto next = m_early.extract(m_nextExpected);
        if (!next)
            return true;
        aPdu = std::move(next.mapped().pdu);
        m_earlyBytes -= aPdu.length;
    }
    return false;
}

bool CUdpRecvBuffer::DeliverInOrder(TPPdu aPdu) {
    ++m_nextExpected;
    m_bytesSinceAck += aPdu.length;
    if (aPdu.type == TP_PDU_RLOSS_PROBE || aPdu.type == TP_PDU_RLOSS_PROBE_RESP) {
        m_pTP->OnReliableProbe(aPdu);
        return true;
    }

    if (aPdu.type == TP_PDU_RDATA_FIRST) {
        m_message.Clear();
        m_messageLength = aPdu.total;
    } else if (m_messageLength == 0) {
        m_messageLength = aPdu.length;
    }
    m_message.Append(std::move(aPdu.payload));
    if (m_message.GetLength() > m_messageLength)
        return false;
    if (m_message.GetLength() == m_messageLength) {
        if (const CPackagePtr message = m_message.Take(std::exchange(m_messageLength, 0)))
            m_pTP->OnReliableMessage(*message);
    }
    return true;
}

void CUdpRecvBuffer::KeepEarly(TPPdu aPdu, uint32_t aNow) {
    const uint32_t sequence = aPdu.sequence;
    const uint32_t length = aPdu.length;
    if (sequence - m_nextExpected > kMaxEarlyDistance || m_earlyBytes + length > kMaxEarlyBytes)
        return;
    if (m_early.emplace(sequence, Early{std::move(aPdu), aNow}).second)
        m_earlyBytes += length;
}

void CUdpRecvBuffer::AnswerLate(uint32_t aNow) {
    if (!m_early.empty())
        SendAckOrNak(false, aNow);
    else if (m_bytesSinceAck > 0)
        SendAck(aNow);
    else if (IsSentBeyond())
        SendNak(ListMissing(aNow), aNow);
}

void CUdpRecvBuffer::NoteDropped(uint32_t aSequence) {
    if (aSequence - m_nextExpected <= kMaxEarlyDistance)
        m_droppedEnd = std::max(m_droppedEnd, aSequence + 1);
}

void CUdpRecvBuffer::SendAckOrNak(bool aFromTimer, uint32_t aNow) {
    if (m_bytesSinceAck >= kImmediateAckBytes && m_early.empty()) {
        SendAck(aNow);
    } else if (!SendNak(ListMissing(aNow), aNow) && aFromTimer) {
        SendAck(aNow);
    }
}

bool CUdpRecvBuffer::SendNak(const std::vector<uint32_t>& aMissing, uint32_t aNow) {
    if (aMissing.empty())
        return false;
    m_lastAnswer = aNow;
    // A NAK acknowledges all below its first number, so each one that follows begins with it again.
    std::vector<uint32_t> nak{aMissing.front()};
    for (auto next = aMissing.begin() + 1;; ++next) {
        if (next == aMissing.end() || nak.size() == kMaxNakCount) {
            if (const CPackagePtr pdu = EncodeNak(nak))
                m_pTP->Transmit(*pdu);
            nak.resize(1);
        }
        if (next == aMissing.end())
            return true;
        nak.push_back(*next);
    }
}

void CUdpRecvBuffer::SendAck(uint32_t aNow) {
    m_lastAnswer = aNow;
    m_bytesSinceAck = 0;
    if (const CPackagePtr ack = EncodeAck(m_nextExpected))
        m_pTP->Transmit(*ack);
}

uint32_t CUdpRecvBuffer::GetAskAgainWait() const {
    const uint64_t most = std::max<uint64_t>(m_nakDelay, kTimerIntervalMs);
    return static_cast<uint32_t>(std::min(m_nakDelay << std::min(m_nakRepeats, 16u), most));
}

std::vector<uint32_t> CUdpRecvBuffer::ListMissing(uint32_t aNow) {
    m_reported.erase(m_reported.begin(), m_reported.lower_bound(m_nextExpected));
    const uint32_t wait = GetAskAgainWait();
    // A NAK acknowledges all below its first number, so none goes out without the next expected one.
    if (const auto first = m_reported.find(m_nextExpected);
        first != m_reported.end() && aNow - first->second < wait)
        return {};
    std::vector<uint32_t> missing;
    bool isAgain = false;
    uint32_t cursor = m_nextExpected;
    const auto report = [&](uint32_t aEnd) {
        for (; cursor < aEnd; ++cursor) {
            // What was asked for lately may still be on its way.
            const auto [reported, isFirst] = m_reported.try_emplace(cursor, aNow);
            // Once nothing new has come for as long as the wait could grow, the first missing one alone is
            // asked for again: its arrival tells that the path is back, and the rest is then named at once.
            if (!isFirst && m_nakRepeats > 0 && wait >= kTimerIntervalMs && !missing.empty())
                continue;
            if (isFirst || aNow - reported->second >= wait) {
                isAgain = isAgain || !isFirst;
                reported->second = aNow;
                missing.push_back(cursor);
            }
        }
    };
    bool isBehindRecent = false;
    for (const auto& [sequence, early] : m_early) {
        // The gap before a recent arrival may still fill by itself.
        isBehindRecent = aNow - early.arrival < m_nakDelay;
        if (isBehindRecent)
            break;
        report(sequence);
        cursor = sequence + 1;
    }
    // Beyond the last arrival, an end that a peer made up is reported no further than one NAK reaches.
    const auto reportUpTo = [&](uint32_t aEnd) {
        report(static_cast<uint32_t>(std::min<uint64_t>(aEnd, uint64_t{cursor} + kMaxNakCount)));
    };
    if (!isBehindRecent) {
        // What was dropped was sent, and comes again only when asked for.
        reportUpTo(m_droppedEnd);
        // The end of a message has nothing behind it to show that it was lost. But a sender that held it
        // back for its window, with no gap before it, has had all else acknowledged for as long as
        // acknowledgements may wait, and would have sent it.
        if (m_early.empty() && aNow - m_lastArrival >= kTimerIntervalMs)
            reportUpTo(m_messageEnd);
    }
    // What is asked for again and again has not reached us, perhaps for a path that is down for now.
    if (isAgain && wait < kTimerIntervalMs)
        ++m_nakRepeats;
    return missing;
}
