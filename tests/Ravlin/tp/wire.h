#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// PDUs spelled out by hand, so that a test does not take the encoders' word for the format.
namespace test {

// Hex("02 24 4E") is those three bytes.
inline std::string Hex(std::string_view aText) {
    std::string bytes;
    for (size_t i = 0; i < aText.size(); i += 3)
        bytes += static_cast<char>(std::stoi(std::string(aText.substr(i, 2)), nullptr, 16));
    return bytes;
}

inline std::string U16(size_t aValue) {
    return {static_cast<char>(aValue), static_cast<char>(aValue >> 8)};
}

inline std::string U32(size_t aValue) {
    return U16(aValue) + U16(aValue >> 16);
}

inline std::string ConnReq(const std::string& aText = "") {
    return Hex("00") + static_cast<char>(aText.size()) + aText;
}

inline std::string ConnResp() {
    return Hex("01 00 00 00 00");
}

inline std::string Disconn(int aReason) {
    return Hex("02") + U32(aReason);
}

inline std::string Data(const std::string& aPayload) {
    return (aPayload.size() < 256 ? Hex("04") + static_cast<char>(aPayload.size())
                                  : Hex("05") + U32(aPayload.size())) +
           aPayload;
}

inline std::string RData(uint32_t aSequence, const std::string& aPayload) {
    return Hex("08") + U32(aSequence) + U16(aPayload.size()) + aPayload;
}

inline std::string RDataFirst(uint32_t aSequence, const std::string& aPayload, uint32_t aTotal) {
    return Hex("09") + U32(aSequence) + U16(aPayload.size()) + U32(aTotal) + aPayload;
}

inline std::string Ack(uint32_t aNext, char aFlag = 1) {
    return Hex("0B") + U32(aNext) + aFlag;
}

inline std::string Nak(const std::vector<uint32_t>& aMissing) {
    std::string pdu = Hex("0A") + static_cast<char>(aMissing.size());
    for (uint32_t sequence : aMissing)
        pdu += U32(sequence);
    return pdu;
}

} // namespace test
