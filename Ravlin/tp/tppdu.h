#pragma once

#include "Tesmor/datapackage.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

// The byte that opens every PDU, with the fields that follow it. Integers are little-endian and there are no
// gaps. Ticks are the milliseconds of the side that asks; totals count bytes and wrap.
enum TPPduType : uint8_t {
    TP_PDU_CONN_REQ = 0,          // u8 n, n bytes of connect string
    TP_PDU_CONN_RESP = 1,         // u32 0
    TP_PDU_DISCONN = 2,           // u32 reason
    TP_PDU_KEEPALIVE = 3,         // nothing
    TP_PDU_DATA = 4,              // u8 n, n bytes
    TP_PDU_DATA_LONG = 5,         // u32 n, n bytes
    TP_PDU_RTT_REQ = 6,           // u32 tick
    TP_PDU_RTT_RESP = 7,          // u32 echoed tick
    TP_PDU_RDATA = 8,             // u32 sequence number, u16 n, n bytes
    TP_PDU_RDATA_FIRST = 9,       // u32 sequence number, u16 n, u32 length of the whole message, n bytes
    TP_PDU_NAK = 10,              // u8 n, n times u32 missing sequence number
    TP_PDU_ACK = 11,              // u32 next expected sequence number, u8 flag
    TP_PDU_LOSS_PROBE = 12,       // u32 tick, u32 send total
    TP_PDU_LOSS_PROBE_RESP = 13,  // u32 echoed tick, u32 receive total
    TP_PDU_RLOSS_PROBE = 14,      // u32 sequence number, u16 8, u32 tick, u32 send total
    TP_PDU_RLOSS_PROBE_RESP = 15, // u32 sequence number, u16 8, u32 echoed tick, u32 receive total
};

// The payload of one reliable fragment is at most this long; that of an unreliable datagram is shorter.
constexpr uint32_t MAX_UDP_PACAKGE = 1456;

// The longest message in either direction. A peer that announces a longer one breaks the protocol.
constexpr uint32_t kMaxMessageLength = 64 << 20;

// What the one-byte counts can express.
constexpr uint32_t kMaxConnectStringLength = 255;
constexpr uint32_t kMaxShortDataLength = 255;
constexpr uint32_t kMaxNakCount = 255;

constexpr uint32_t kMaxPduFixLength = 11;

// The length of the type byte and the fixed fields together, or 0 for a type that does not exist.
uint32_t GetPduFixLength(uint8_t aType);

// A set of PDU types, such as those that a connection takes in its present state.
class CTPPduSet {
public:
    constexpr CTPPduSet(std::initializer_list<TPPduType> aTypes) {
        for (TPPduType type : aTypes)
            m_types |= 1u << type;
    }

    constexpr CTPPduSet operator|(CTPPduSet aOther) const {
        aOther.m_types |= m_types;
        return aOther;
    }

    constexpr bool Contains(TPPduType aType) const {
        return aType <= TP_PDU_RLOSS_PROBE_RESP && (m_types & 1u << aType) != 0;
    }

private:
    uint32_t m_types = 0;
};

// A received PDU. The fields that its type lacks stay empty.
struct TPPdu {
    TPPduType type = TP_PDU_KEEPALIVE;
    // The bytes that follow the fixed part.
    uint32_t length = 0;
    // In an ACK, the next expected number.
    uint32_t sequence = 0;
    uint32_t tick = 0;
    // The byte count of a probe, or the length of the message that a first fragment opens.
    uint32_t total = 0;
    uint32_t reason = 0;
    // An ACK with flag 0 also asks for what follows the acknowledged PDUs.
    uint8_t flag = 0;
    std::string connectString;
    std::vector<uint32_t> missing;
    // Null when the length is 0.
    CPackagePtr payload;
};

// Reads the fixed fields of aPdu.type. The package stands behind the type byte and holds all of them.
void DecodeFixedPart(CDataPackage& aPackage, TPPdu& aPdu);

// Takes the aPdu.length bytes that follow the fixed part, null for none. False if they are too few for the
// type.
bool DecodeVariablePart(CPackagePtr aBytes, TPPdu& aPdu);

// User data on its way out. The payload is never empty.
class CTPPduData {
public:
    explicit CTPPduData(CPackagePtr aPayload);

    uint32_t GetFixLength() const;

    // Gives the payload up, chained behind its header.
    CPackagePtr Encode();

private:
    const uint32_t m_dwLen;
    const TPPduType m_type;
    CPackagePtr m_payload;
};

// Each encoder gives one complete PDU, or null when memory runs out. Strings and lists must fit their counts.
CPackagePtr EncodeConnReq(std::string_view aConnectString);
CPackagePtr EncodeConnResp();
CPackagePtr EncodeDisconn(int aReason);
CPackagePtr EncodeKeepAlive();
CPackagePtr EncodeRtt(TPPduType aType, uint32_t aTick);
CPackagePtr EncodeLossProbe(TPPduType aType, uint32_t aTick, uint32_t aTotal);
CPackagePtr EncodeReliableProbeResp(uint32_t aSequence, uint32_t aTick, uint32_t aTotal);
CPackagePtr EncodeAck(uint32_t aNextExpected);
CPackagePtr EncodeNak(const std::vector<uint32_t>& aMissing);

// Cuts a message that is not empty into reliable PDUs with consecutive numbers, which share its storage.
// Gives none when memory runs out.
std::vector<CPackagePtr> EncodeReliableMessage(const CDataPackage& aMessage, uint32_t aFirstSequence);
