/*
 * Hands three readers to Attack: echo replies, the public-address answer and the settings file.
 * Each callback parses one input, checks its claims with Expect and tells whether the input was
 * taken. Attack needs that result, since every sample must be taken, and of 5000 altered inputs
 * more than 100 but not all.
 */
#include "Tesmor/text.h"
#include "app/detect/icmpecho.h"
#include "app/detect/ipsitehandler.h"
#include "app/update/settings.h"
#include "tests/e2e/hostile/driver.h"
#include "tests/support/ravlin.h"

using namespace test;

namespace {

constexpr uint16_t kIdentifier = 0x1234;
constexpr uint16_t kSequence = 7;

// Builds an IPv4 header, zero but for its first byte, and an echo message behind it. Five words
// give 20 bytes starting with 0x45, and fifteen give the longest header, 60 bytes starting with
// 0x4F. Type 0 turns the request into a reply. aEchoLength must not exceed the size of the
// request.
std::string MakeEchoReply(char aIpHeaderWords, size_t aEchoLength) {
    std::string header(aIpHeaderWords * 4, '\0');
    header[0] = 0x40 | aIpHeaderWords;
    EchoRequest echo = BuildEchoRequest(kIdentifier, kSequence, 1000);
    echo[0] = 0;
    return header.append(echo.begin(), echo.begin() + aEchoLength);
}

bool ReadEchoReply(std::string_view aInput, CMutator&) {
    const auto* datagram = reinterpret_cast<const uint8_t*>(aInput.data());
    const auto result = ParseEchoReply(datagram, aInput.size(), kIdentifier, kSequence, 1020);
    Expect(!result || result->dataBytes >= 0, "a reply holds its headers");
    return result.has_value();
}

bool ReadPublicAddress(std::string_view aInput, CMutator&) {
    // A new handler for each input keeps an earlier answer from counting as this one's.
    CIPSiteHandler handler;
    handler.ReadAnswer(std::string(aInput));
    return !handler.m_strClientIp.empty() || !handler.m_regions.empty();
}

bool ReadSettings(std::string_view aInput, CMutator&) {
    // The URL is copied up to the edge of an unreadable page, so reading past its end crashes at
    // once instead of going unnoticed.
    const std::string name = GetPackageFileName(Guard(ParseSettings(aInput).packageUrl));
    Expect(name.find_first_of("\\/:") == std::string::npos && name != "..", "a package stays in its folder");
    return !name.empty();
}

std::string ToUtf16File(std::string_view aText) {
    const std::wstring wide = L'\xFEFF' + Utf8ToWide(aText);
    return {reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t)};
}

} // namespace

TEST_CASE("the program's own readers withstand hostile input") {
    StartRavlin();
    const std::string settings =
        "; A note.\r\n[KLORB_CH]\r\nversion = 1.2.0.0\r\nrerolve=\"一|二\"\r\ncncName1=联通服务器1\r\n"
        "cncDomain1=127.0.1.1\r\nurl=http://127.0.0.1/klorb/com10.zip\r\n[Other]\r\nurl=x\r\n";
    Attack({
        {"echo replies", ReadEchoReply, {MakeEchoReply(5, 44), MakeEchoReply(5, 12), MakeEchoReply(15, 12)}},
        {"public address",
         ReadPublicAddress,
         {R"({"clientIp": "127.0.0.1", "dataBlock": {"cityId": 12, "region": "中国|0|浙江省|杭州市|电信"}})",
          R"({"dataBlock": {"region": "\u7535\ud83d\ude00|\n"}, "more": [[1.5e3, true], {"a": null}]})"}},
        {"klorb.ini", ReadSettings, {settings, "\xEF\xBB\xBF" + settings, ToUtf16File(settings)}},
    });
}
