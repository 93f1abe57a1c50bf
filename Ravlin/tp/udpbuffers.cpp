#include "Ravlin/tp/udpbuffers.h"

#include "Tesmor/log.h"
#include "Tesmor/result.h"

#include <algorithm>
#include <utility>

namespace {

constexpr size_t kMaxResendsPerAck = 17;
constexpr uint32_t kImmediateAckBytes = 8192;
// A NAK takes in no further gap once it names more numbers than this.
constexpr size_t kEnoughMissing = 16;
// Below this, a round trip is too short for the clock to tell.
constexpr uint32_t kMinRttMs = 10;

} // namespace

void CUdpSendBuffer::Add(CPackagePtr aPdu, uint32_t aSequence, uint32_t aNow) {
    const uint32_t length = aPdu->GetPackageLength();
    aPdu->SavePackageReadPtr();
    m_outstanding += length;
    m_stored.push_back({std::move(aPdu), aSequence, length, aNow});
    ++m_unsent;
    SendWhatFits(aNow);
}

bool CUdpSendBuffer::Ack(const TPPdu& aPdu, uint32_t aNow) {
    if (aPdu.type == TP_PDU_ACK) {
        DropBelow(aPdu.sequence);
        if (aPdu.flag == 0)
            ResendOldest(aNow);
    } else if (!aPdu.missing.empty()) {
        DropBelow(aPdu.missing.front());
        ResendListed(aPdu.missing, aNow);
    }
    SendWhatFits(aNow);
    return HasRoom();
}

void CUdpSendBuffer::OnTimer(uint32_t aNow) {
    for (size_t i = 0; i + m_unsent < m_stored.size(); ++i) {
        Stored& stored = m_stored[i];
        if (aNow - stored.lastSent < m_dwResendInterval)
            break;
        LOG_TRACE_THIS(LOG_INFO,
                       "CUdpSendBuffer::OnTimer, send again, sn="
                           << stored.sequence << ", last send time=" << stored.lastSent
                           << ", dwCurrent=" << aNow << ", m_dwResendInterval=" << m_dwResendInterval
                           << ", add=" << stored.lastSent + m_dwResendInterval << ", m_pTP=" << m_pTP);
        Send(stored, aNow);
    }
}

void CUdpSendBuffer::SetRoundTrip(uint32_t aRtt) {
    m_resendGap = std::max(aRtt, kMinRttMs);
}

void CUdpSendBuffer::DropBelow(uint32_t aSequence) {
    while (!m_stored.empty() && m_stored.front().sequence < aSequence) {
        // A peer may acknowledge what it cannot have had.
        if (m_unsent == m_stored.size())
            --m_unsent;
        else
            m_inFlight -= m_stored.front().length;
        m_outstanding -= m_stored.front().length;
        m_stored.pop_front();
    }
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
            Resend(stored, aNow);
            ++wanted;
        }
    }
}

bool CUdpSendBuffer::Resend(Stored& aStored, uint32_t aNow) {
    if (aNow - aStored.lastSent < m_resendGap)
        return false;
    Send(aStored, aNow);
    return true;
}

void CUdpSendBuffer::SendWhatFits(uint32_t aNow) {
    while (m_unsent > 0 && m_inFlight < kWindow) {
        Stored& next = m_stored[m_stored.size() - m_unsent--];
        m_inFlight += next.length;
        Send(next, aNow);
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
        return RV_OK;
    }
    if (aPdu.sequence > m_nextExpected)
        KeepEarly(std::move(aPdu), aNow);
    else if (!DeliverWhatIsReady(std::move(aPdu)))
        return RV_ERROR_NOT_AVAILABLE;
    SendAckOrNak(false, aNow);
    return RV_OK;
}

void CUdpRecvBuffer::SetNakDelay(uint32_t aRtt) {
    m_nakDelay = uint64_t{std::max(aRtt, kMinRttMs)} * 3 / 2;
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
        SendAck();
}

void CUdpRecvBuffer::SendAckOrNak(bool aFromTimer, uint32_t aNow) {
    if (m_bytesSinceAck >= kImmediateAckBytes && m_early.empty()) {
        SendAck();
    } else if (const std::vector<uint32_t> missing = ListMissing(aNow); !missing.empty()) {
        if (const CPackagePtr nak = EncodeNak(missing))
            m_pTP->Transmit(*nak);
    } else if (aFromTimer) {
        SendAck();
    }
}

void CUdpRecvBuffer::SendAck() {
    m_bytesSinceAck = 0;
    if (const CPackagePtr ack = EncodeAck(m_nextExpected))
        m_pTP->Transmit(*ack);
}

std::vector<uint32_t> CUdpRecvBuffer::ListMissing(uint32_t aNow) {
    m_reported.erase(m_reported.begin(), m_reported.lower_bound(m_nextExpected));
    // A NAK acknowledges all below its first number, so none goes out without the next expected one.
    if (const auto first = m_reported.find(m_nextExpected);
        first != m_reported.end() && aNow - first->second < m_nakDelay)
        return {};
    std::vector<uint32_t> missing;
    uint32_t cursor = m_nextExpected;
    for (const auto& [sequence, early] : m_early) {
        // The gap before a recent arrival may still fill by itself.
        if (aNow - early.arrival < m_nakDelay || missing.size() > kEnoughMissing)
            break;
        for (; cursor < sequence && missing.size() < kMaxNakCount; ++cursor) {
            // What was asked for lately may still be on its way.
            const auto [reported, isFirst] = m_reported.try_emplace(cursor, aNow);
            if (isFirst || aNow - reported->second >= m_nakDelay) {
                reported->second = aNow;
                missing.push_back(cursor);
            }
        }
        cursor = sequence + 1;
    }
    return missing;
}
