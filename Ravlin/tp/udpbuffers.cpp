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
constexpr uint32_t kMinNakRttMs = 10;

} // namespace

void CUdpSendBuffer::Add(CPackagePtr aPdu, uint32_t aSequence, uint32_t aNow) {
    const uint32_t length = aPdu->GetPackageLength();
    aPdu->SavePackageReadPtr();
    m_outstanding += length;
    m_stored.push_back({std::move(aPdu), aSequence, length, aNow});
    Send(m_stored.back(), aNow);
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
    return HasRoom();
}

void CUdpSendBuffer::OnTimer(uint32_t aNow) {
    for (Stored& stored : m_stored) {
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

void CUdpSendBuffer::DropBelow(uint32_t aSequence) {
    while (!m_stored.empty() && m_stored.front().sequence < aSequence) {
        m_outstanding -= m_stored.front().length;
        m_stored.pop_front();
    }
}

void CUdpSendBuffer::ResendOldest(uint32_t aNow) {
    for (size_t i = 0; i < std::min(m_stored.size(), kMaxResendsPerAck); ++i) {
        LOG_TRACE_THIS(LOG_INFO, "CUdpSendBuffer::Ack,send again, sn=" << m_stored[i].sequence);
        Send(m_stored[i], aNow);
    }
}

void CUdpSendBuffer::ResendListed(const std::vector<uint32_t>& aMissing, uint32_t aNow) {
    auto wanted = aMissing.begin();
    for (Stored& stored : m_stored) {
        if (wanted == aMissing.end() || stored.sequence > *wanted)
            break;
        if (stored.sequence == *wanted) {
            Send(stored, aNow);
            ++wanted;
        }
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
    m_nakDelay = uint64_t{std::max(aRtt, kMinNakRttMs)} * 3 / 2;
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

void CUdpRecvBuffer::SendAckOrNak(bool aFromTimer, uint32_t aNow) {
    CPackagePtr answer;
    if (m_bytesSinceAck >= kImmediateAckBytes && m_early.empty()) {
        m_bytesSinceAck = 0;
        answer = EncodeAck(m_nextExpected);
    } else if (const std::vector<uint32_t> missing = ListMissing(aNow); !missing.empty()) {
        answer = EncodeNak(missing);
    } else if (aFromTimer) {
        answer = EncodeAck(m_nextExpected);
    }
    if (answer)
        m_pTP->Transmit(*answer);
}

std::vector<uint32_t> CUdpRecvBuffer::ListMissing(uint32_t aNow) const {
    std::vector<uint32_t> missing;
    uint32_t cursor = m_nextExpected;
    for (const auto& [sequence, early] : m_early) {
        // The gap before a recent arrival may still fill by itself.
        if (aNow - early.arrival < m_nakDelay || missing.size() > kEnoughMissing)
            break;
        while (cursor < sequence && missing.size() < kMaxNakCount)
            missing.push_back(cursor++);
        cursor = sequence + 1;
    }
    return missing;
}
