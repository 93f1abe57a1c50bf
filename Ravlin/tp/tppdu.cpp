#include "Ravlin/tp/tppdu.h"

#include "Ravlin/core/bytestream.h"
#include "Tesmor/log.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

using CPduStream = CByteStreamT<CDataPackage, CLittleEndianConvertor>;

constexpr uint8_t kFixLengths[] = {2, 5, 5, 1, 2, 5, 5, 5, 7, 11, 2, 6, 9, 9, 7, 7};
constexpr uint16_t kReliableProbeLength = 8;
constexpr uint8_t kAckAsksForNothing = 1;

template <class Integer>
Integer ReadField(CPduStream& aStream) {
    Integer value = 0;
    aStream >> value;
    return value;
}

// Writes the type and the fields, each in the width of its C++ type, and leaves room for aSpare more bytes.
template <class... Fields>
CPackagePtr EncodeWithRoom(size_t aSpare, TPPduType aType, Fields... aFields) {
    CDataPackage package(static_cast<DWORD>((1 + ... + sizeof aFields) + aSpare));
    CPduStream stream(package);
    ((stream << static_cast<uint8_t>(aType)) << ... << aFields);
    return CPackagePtr(stream.GetWriteResult() == RV_OK ? package.DuplicatePackage() : nullptr);
}

template <class... Fields>
CPackagePtr EncodeFields(TPPduType aType, Fields... aFields) {
    return EncodeWithRoom(0, aType, aFields...);
}

CPackagePtr Chain(CPackagePtr aHeader, CPackagePtr aPayload) {
    if (aHeader)
        aHeader->Append(aPayload.release());
    return aHeader;
}

} // namespace

uint32_t GetPduFixLength(uint8_t aType) {
    return aType < std::size(kFixLengths) ? kFixLengths[aType] : 0;
}

void DecodeFixedPart(CDataPackage& aPackage, TPPdu& aPdu) {
    CPduStream stream(aPackage);
    switch (aPdu.type) {
    case TP_PDU_CONN_REQ:
    case TP_PDU_DATA:
        aPdu.length = ReadField<uint8_t>(stream);
        break;
    case TP_PDU_CONN_RESP:
        ReadField<uint32_t>(stream);
        break;
    case TP_PDU_DISCONN:
        stream >> aPdu.reason;
        break;
    case TP_PDU_KEEPALIVE:
        break;
    case TP_PDU_DATA_LONG:
        stream >> aPdu.length;
        break;
    case TP_PDU_RTT_REQ:
    case TP_PDU_RTT_RESP:
        stream >> aPdu.tick;
        break;
    case TP_PDU_RDATA:
    case TP_PDU_RDATA_FIRST:
    case TP_PDU_RLOSS_PROBE:
    case TP_PDU_RLOSS_PROBE_RESP:
        stream >> aPdu.sequence;
        aPdu.length = ReadField<uint16_t>(stream);
        if (aPdu.type == TP_PDU_RDATA_FIRST)
            stream >> aPdu.total;
        break;
    case TP_PDU_NAK:
        aPdu.length = ReadField<uint8_t>(stream) * sizeof(uint32_t);
        break;
    case TP_PDU_ACK:
        stream >> aPdu.sequence >> aPdu.flag;
        break;
    case TP_PDU_LOSS_PROBE:
    case TP_PDU_LOSS_PROBE_RESP:
        stream >> aPdu.tick >> aPdu.total;
        break;
    }
}

bool DecodeVariablePart(CPackagePtr aBytes, TPPdu& aPdu) {
    const bool isProbe = aPdu.type == TP_PDU_RLOSS_PROBE || aPdu.type == TP_PDU_RLOSS_PROBE_RESP;
    if (!aBytes)
        return aPdu.length == 0 && !isProbe;

    CPduStream stream(*aBytes);
    if (isProbe) {
        stream >> aPdu.tick >> aPdu.total;
    } else if (aPdu.type == TP_PDU_CONN_REQ) {
        stream.ReadString(aPdu.connectString, aPdu.length);
    } else if (aPdu.type == TP_PDU_NAK) {
        aPdu.missing.resize(aPdu.length / sizeof(uint32_t));
        for (uint32_t& sequence : aPdu.missing)
            stream >> sequence;
    } else {
        aPdu.payload = std::move(aBytes);
    }
    return stream.GetReadResult() == RV_OK;
}

CTPPduData::CTPPduData(CPackagePtr aPayload)
    : m_dwLen(aPayload ? aPayload->GetPackageLength() : 0),
      m_type(m_dwLen <= kMaxShortDataLength ? TP_PDU_DATA : TP_PDU_DATA_LONG),
      m_payload(std::move(aPayload)) {}

uint32_t CTPPduData::GetFixLength() const {
    LOG_ASSERT_RETURN(m_dwLen > 0, 0);
    return GetPduFixLength(m_type);
}

CPackagePtr CTPPduData::Encode() {
    if (GetFixLength() == 0)
        return nullptr;
    return Chain(m_type == TP_PDU_DATA ? EncodeFields(m_type, static_cast<uint8_t>(m_dwLen))
                                       : EncodeFields(m_type, m_dwLen),
                 std::move(m_payload));
}

CPackagePtr EncodeConnReq(std::string_view aConnectString) {
    const auto length = static_cast<uint8_t>(aConnectString.size());
    CPackagePtr pdu = EncodeWithRoom(length, TP_PDU_CONN_REQ, length);
    if (pdu)
        CPduStream(*pdu).Write(aConnectString.data(), length);
    return pdu;
}

CPackagePtr EncodeConnResp() {
    return EncodeFields(TP_PDU_CONN_RESP, uint32_t{0});
}

CPackagePtr EncodeDisconn(int aReason) {
    return EncodeFields(TP_PDU_DISCONN, static_cast<uint32_t>(aReason));
}

CPackagePtr EncodeKeepAlive() {
    return EncodeFields(TP_PDU_KEEPALIVE);
}

CPackagePtr EncodeRtt(TPPduType aType, uint32_t aTick) {
    return EncodeFields(aType, aTick);
}

CPackagePtr EncodeLossProbe(TPPduType aType, uint32_t aTick, uint32_t aTotal) {
    return EncodeFields(aType, aTick, aTotal);
}

CPackagePtr EncodeReliableProbeResp(uint32_t aSequence, uint32_t aTick, uint32_t aTotal) {
    return EncodeFields(TP_PDU_RLOSS_PROBE_RESP, aSequence, kReliableProbeLength, aTick, aTotal);
}

CPackagePtr EncodeAck(uint32_t aNextExpected) {
    return EncodeFields(TP_PDU_ACK, aNextExpected, kAckAsksForNothing);
}

CPackagePtr EncodeNak(const std::vector<uint32_t>& aMissing) {
    CPackagePtr pdu =
        EncodeWithRoom(aMissing.size() * sizeof(uint32_t), TP_PDU_NAK, static_cast<uint8_t>(aMissing.size()));
    if (pdu) {
        CPduStream stream(*pdu);
        for (uint32_t sequence : aMissing)
            stream << sequence;
    }
    return pdu;
}

std::vector<CPackagePtr> EncodeReliableMessage(const CDataPackage& aMessage, uint32_t aFirstSequence) {
    const uint32_t total = aMessage.GetPackageLength();
    std::vector<CPackagePtr> pdus;
    CPackagePtr rest(aMessage.DuplicatePackage());
    for (uint32_t left = total; left > 0;) {
        if (!rest)
            return {};
        const auto length = static_cast<uint16_t>(std::min(left, MAX_UDP_PACAKGE));
        const auto sequence = static_cast<uint32_t>(aFirstSequence + pdus.size());
        CPackagePtr header = pdus.empty() && length < total
                                 ? EncodeFields(TP_PDU_RDATA_FIRST, sequence, length, total)
                                 : EncodeFields(TP_PDU_RDATA, sequence, length);
        if (!header)
            return {};
        CPackagePtr fragment = std::move(rest);
        rest.reset(fragment->Disjoint(length));
        pdus.push_back(Chain(std::move(header), std::move(fragment)));
        left -= length;
    }
    return pdus;
}
