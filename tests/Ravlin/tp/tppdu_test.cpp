#include "Ravlin/tp/tppdu.h"

#include "Ravlin/core/bytestream.h"
#include "Ravlin/tp/tpframing.h"
#include "tests/Ravlin/tp/wire.h"
#include "tests/support/testing.h"

#include <vector>

using namespace test;

namespace {

constexpr CTPPduSet kStreamPdus = {TP_PDU_CONN_REQ, TP_PDU_CONN_RESP, TP_PDU_DISCONN, TP_PDU_KEEPALIVE,
                                   TP_PDU_DATA,     TP_PDU_DATA_LONG, TP_PDU_RTT_REQ, TP_PDU_LOSS_PROBE};

std::string Bytes(const CPackagePtr& aPackage) {
    return aPackage ? std::string(aPackage->FlattenPackage()) : std::string();
}

CPackagePtr EncodeData(const std::string& aPayload) {
    return CTPPduData(CPackagePtr(CDataPackage(aPayload).DuplicatePackage())).Encode();
}

std::string Describe(const TPPdu& aPdu) {
    std::string text = std::to_string(aPdu.type);
    for (uint32_t field : {aPdu.reason, aPdu.tick, aPdu.total}) {
        if (field != 0)
            text += " " + std::to_string(field);
    }
    return text + ":" + aPdu.connectString + Bytes(aPdu.payload);
}

std::vector<std::string> Frame(const std::vector<std::string>& aArrivals) {
    CTPStreamFramer framer;
    std::vector<std::string> pdus;
    for (const std::string& arrival : aArrivals) {
        REQUIRE(framer.Append(CDataPackage(arrival)));
        for (TPPdu pdu; framer.Next(kStreamPdus, pdu) == CTPStreamFramer::Result::kPdu; pdu = {})
            pdus.push_back(Describe(pdu));
    }
    return pdus;
}

bool IsWholeDatagramPdu(const std::string& aBytes) {
    CDataPackage datagram(aBytes);
    TPPdu pdu;
    return TakeDatagramPdu(datagram, pdu) && datagram.GetPackageLength() == 0;
}

} // namespace

TEST_CASE("a byte stream keeps its first failure and leaves unread values alone") {
    CDataPackage package(7);
    CByteStreamT<CDataPackage, CLittleEndianConvertor> stream(package);
    stream << uint32_t{0xA1B2C3D4} << uint16_t{0x0102};
    CHECK(package.FlattenPackage() == Hex("D4 C3 B2 A1 02 01"));
    CHECK((stream << uint16_t{1}).GetWriteResult() == RV_ERROR_PARTIAL_DATA);

    std::string text = "kept";
    uint8_t next = 9;
    CHECK((stream.ReadLengthString(text) >> next).GetReadResult() == RV_ERROR_PARTIAL_DATA);
    CHECK(text == "kept");
    CHECK(next == 9);
    CHECK(Contains(ReadLog(), "CByteStreamT::Read, can't read. m_ResultRead=10013"));
}

TEST_CASE("every PDU has its bytes") {
    const std::string full(255, 'x');
    CHECK(Bytes(EncodeConnReq("abc")) == Hex("00 03 61 62 63"));
    CHECK(Bytes(EncodeConnReq("")) == Hex("00 00"));
    CHECK(Bytes(EncodeConnResp()) == Hex("01 00 00 00 00"));
    CHECK(Bytes(EncodeDisconn(20004)) == Hex("02 24 4E 00 00"));
    CHECK(Bytes(EncodeKeepAlive()) == Hex("03"));
    CHECK(Bytes(EncodeData(full)) == Hex("04 FF") + full);
    CHECK(Bytes(EncodeData(full + "y")) == Hex("05 00 01 00 00") + full + "y");
    CHECK(Bytes(EncodeData("")) == "");
    CHECK(Bytes(EncodeRtt(TP_PDU_RTT_RESP, 0x01020304)) == Hex("07 04 03 02 01"));
    CHECK(Bytes(EncodeNak({5, 7})) == Hex("0A 02 05 00 00 00 07 00 00 00"));
    CHECK(Bytes(EncodeAck(258)) == Hex("0B 02 01 00 00 01"));
    CHECK(Bytes(EncodeLossProbe(TP_PDU_LOSS_PROBE, 1, 2)) == Hex("0C 01 00 00 00 02 00 00 00"));
    CHECK(Bytes(EncodeReliableProbeResp(3, 1, 2)) == Hex("0F 03 00 00 00 08 00 01 00 00 00 02 00 00 00"));
}

TEST_CASE("a reliable message is cut at 1456 bytes") {
    const std::string text = RandomBytes(2912);
    const auto cut = [&](size_t aLength) {
        std::vector<std::string> pdus;
        for (const CPackagePtr& pdu : EncodeReliableMessage(CDataPackage(text.substr(0, aLength)), 7))
            pdus.push_back(Bytes(pdu));
        return pdus;
    };
    const std::string first = text.substr(0, 1456);
    CHECK(cut(1456) == std::vector{RData(7, first)});
    CHECK(cut(1457) == std::vector{RDataFirst(7, first, 1457), RData(8, text.substr(1456, 1))});
    CHECK(cut(2912) == std::vector{RDataFirst(7, first, 2912), RData(8, text.substr(1456))});
}

TEST_CASE("PDUs are the same wherever the stream is cut") {
    const std::string big = RandomBytes(300);
    const std::string wire = ConnReq("abc") + ConnReq() + ConnResp() + Hex("03") + Data("hi") + Data("") +
                             Hex("05 00 00 00 00") + Data(big) + Hex("06") + U32(77) + Hex("0C") + U32(5) +
                             U32(6) + Disconn(20004) + Data("");
    const std::vector<std::string> expected = {
        "0:abc", "0:", "1:", "3:", "4:hi", "4:", "5:", "5:" + big, "6 77:", "12 5 6:", "2 20004:", "4:"};
    std::vector<std::string> bytes;
    for (size_t cut = 0; cut < wire.size(); ++cut) {
        CAPTURE(cut);
        CHECK(Frame({wire.substr(0, cut), wire.substr(cut)}) == expected);
        bytes.push_back(wire.substr(cut, 1));
    }
    CHECK(Frame(bytes) == expected);
}

TEST_CASE("a stream is judged by a PDU's fixed part, and the length that it announces") {
    using Result = CTPStreamFramer::Result;
    const auto judge = [](const std::string& aWire, CTPPduSet aAllowed) {
        CTPStreamFramer framer;
        framer.Append(CDataPackage(aWire));
        TPPdu pdu;
        return framer.Next(aAllowed, pdu);
    };
    const std::string longest = Hex("05") + U32(kMaxMessageLength) + "a";
    CHECK(judge(longest, kStreamPdus) == Result::kNeedMore);
    CHECK(judge(longest, {TP_PDU_CONN_REQ}) == Result::kRefused);
    CHECK(judge(Hex("05 FF FF FF FF 61"), kStreamPdus) == Result::kRefused);
    CHECK(judge(Hex("10"), kStreamPdus) == Result::kInvalidType);
    CHECK(judge(Hex("FF"), kStreamPdus) == Result::kInvalidType);
}

TEST_CASE("a datagram must hold its PDU whole") {
    const std::string pair = U32(1) + U32(2);
    for (const std::string& pdu :
         {ConnReq("abc"), ConnResp(), Disconn(1), Hex("03"), Data("abc"), Data(RandomBytes(256)),
          Hex("06") + U32(1), Hex("07") + U32(1), RData(1, "abc"), RDataFirst(1, "abc", 9), Nak({1, 2}),
          Ack(1), Hex("0C") + pair, Hex("0D") + pair, Hex("0E") + U32(0) + U16(8) + pair,
          Hex("0F") + U32(0) + U16(8) + pair}) {
        CAPTURE(int{pdu[0]});
        CHECK(IsWholeDatagramPdu(pdu));
        for (size_t length = 1; length < pdu.size(); ++length)
            CHECK_FALSE(IsWholeDatagramPdu(pdu.substr(0, length)));
    }
    CHECK_FALSE(IsWholeDatagramPdu(Hex("05 FF FF FF FF 61")));
    CHECK_FALSE(IsWholeDatagramPdu(Hex("0E") + U32(0) + U16(7) + pair.substr(1)));
    CHECK_FALSE(IsWholeDatagramPdu(Hex("0E") + U32(0) + U16(0)));
    CHECK_FALSE(IsWholeDatagramPdu(Hex("10")));
}
