#include "Tesmor/tesmor.h"
#include "tests/support/host.h"
#include "tests/support/thread.h"

#include <cstdio>

namespace {

std::string DigestToHex(const unsigned char* aDigest) {
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::sprintf(text + 2 * i, "%02x", aDigest[i]);
    return text;
}

bool IsComInitialized() {
    const CComScope probe;
    return probe.GetResult() == S_FALSE;
}

using Pair = std::pair<std::string, std::string>;

} // namespace

TEST_CASE("MD5 gives the digests of RFC 1321, however the message is cut") {
    const Pair cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [message, digest] : cases) {
        CHECK(DigestToHex(CUtilAPI::MD5(message.data(), message.size(), nullptr)) == digest);
        for (size_t cut = 0; cut < message.size(); ++cut) {
            CUtilAPI::MD5_CTX context;
            CUtilAPI::MD5Init(&context);
            CUtilAPI::MD5Update(&context, message.data(), cut);
            CUtilAPI::MD5Update(&context, message.data() + cut, message.size() - cut);
            CUtilAPI::MD5Final(&context);
            CHECK(DigestToHex(context.digest) == digest);
        }
    }
}

TEST_CASE("MD5 agrees with md5sum where the padding crosses a block") {
    for (const size_t size : {55, 56, 64, 100000}) {
        const std::string bytes = test::RandomBytes(size);
        test::WriteFile("message", bytes);
        unsigned char digest[16];
        CUtilAPI::MD5(bytes.data(), size, digest);
        CHECK(DigestToHex(digest) == test::RunOnHost("md5sum message").substr(0, 32));
    }
}

TEST_CASE("Base64 gives the texts of RFC 4648, and decodes up to the first foreign character") {
    const Pair cases[] = {{"", ""},
                          {"f", "Zg=="},
                          {"fo", "Zm8="},
                          {"foo", "Zm9v"},
                          {"foob", "Zm9vYg=="},
                          {"fooba", "Zm9vYmE="},
                          {"foobar", "Zm9vYmFy"},
                          {{"\xfb\xff\x00", 3}, "+/8A"}};
    CStringWrapper output = "old";
    for (const auto& [bytes, text] : cases) {
        CUtilAPI::Base64Encoder(bytes.data(), bytes.size(), output);
        CHECK(output == text);
        CUtilAPI::Base64Decoder(text.c_str(), output);
        CHECK(output == bytes);
    }
    for (const char* text : {" \tZm9v", "Zm9vY", "Zm9v\r\nYmFy", "Zm9v\xffYmFy"}) {
        CUtilAPI::Base64Decoder(text, output);
        CHECK(output == "foo");
    }
}

TEST_CASE("URL escapes are written in upper case, read in either, and copied when they are broken") {
    CStringWrapper output;
    CHECK(CUtilAPI::URLEncode("aZ9 &*-._~\xe4", 12, output) == RV_OK);
    CHECK(output == "aZ9+%26*-._%7E%E4%00");

    const Pair cases[] = {
        {"%41%42+", "AB "}, {"%e4%B8%ad", "\u4e2d"},          {"%00", {"", 1}}, {"50%", "50%"},
        {"%4", "%4"},       {"%zz%-1%4g%%41", "%zz%-1%4g%A"}, {"", ""}};
    for (const auto& [text, bytes] : cases) {
        CHECK(CUtilAPI::URLDecode(text.c_str(), output) == RV_OK);
        CHECK(output == bytes);
    }
    CHECK(CUtilAPI::URLEncode("a", 0, output) == RV_ERROR_FAILURE);
    CHECK(CUtilAPI::URLDecode(nullptr, output) == RV_ERROR_INVALID_ARG);
}

TEST_CASE("XML's special characters are escaped and read back") {
    CStringWrapper output = "old";
    CUtilAPI::XMLSCEncode("plain", output);
    CUtilAPI::XMLSCEncode("<'&lt;\">!", output);
    CHECK(output == "plain&lt;&apos;&amp;lt;&quot;&gt;!");
    CHECK(CUtilAPI::XMLSCDecode(output, output) == RV_OK);
    CHECK(output == "plain<'&lt;\">!");
    CHECK(CUtilAPI::XMLSCDecode("a&lt;&b", output) == RV_ERROR_INVALID_STATE);
    CHECK(output == "a<");
}

TEST_CASE("XML elements come one after the other, and an attribute from the nearest quotes") {
    const CStringWrapper xml = "<list><item a='1'/><item>x</item><item>cut";
    CStringWrapper output;
    unsigned long position = 0;
    for (const char* element : {"<item a='1'/>", "<item>x</item>"}) {
        CHECK(CUtilAPI::XMLGetElement(xml, position, "item", output) == RV_OK);
        CHECK(output == element);
    }
    CHECK(CUtilAPI::XMLGetElement(xml, position, "item", output) == RV_ERROR_FAILURE);
    CHECK(CUtilAPI::XMLGetElement(xml, position, "list", output) == RV_ERROR_FAILURE);

    const CStringWrapper element = R"(<a x='1' y="it's" z="open>)";
    for (const auto& [name, value] : {Pair{"x", "1"}, Pair{"y", "it's"}}) {
        CHECK(CUtilAPI::XMLGetAttribute(element, name, output) == RV_OK);
        CHECK(output == value);
    }
    CHECK(CUtilAPI::XMLGetAttribute(element, "z", output) == RV_ERROR_NOT_FOUND);
    CHECK(CUtilAPI::XMLGetAttribute(element, "w", output) == RV_ERROR_NOT_FOUND);
}

TEST_CASE("the last occurrence is found whatever its case") {
    const char* text = "ABCabc";
    CHECK(CUtilAPI::GetLastSubStrNoCase(text, "BC") - text == 4);
    CHECK(CUtilAPI::GetLastSubStrNoCase(text, "abca") - text == 0);
    for (const char* part : {"", "x", "ABCabcd"})
        CHECK(!CUtilAPI::GetLastSubStrNoCase(text, part));
}

TEST_CASE("dotted text is read leniently, and the local address comes in network order") {
    CHECK(CUtilAPI::GetIPValue("10.0.0.1") == 0x0a000001);
    CHECK(CUtilAPI::GetIPValue("257.2x..4.5") == 0x01020004);
    CHECK(CUtilAPI::GetIPValue("10.0.1") == 0);

    WSADATA winsock;
    REQUIRE(WSAStartup(MAKEWORD(2, 2), &winsock) == 0);
    CHECK((ntohl(CUtilAPI::GetLocalIP()) >> 24) == 127);
    WSACleanup();
}

TEST_CASE("emptying a folder reaches every name, and nothing behind a link") {
    test::WriteFile("outside/precious", "x");
    test::WriteFile("doomed/a/b/file", "x");
    test::RunOnHost("touch doomed/\u4e2d && ln -s ../../outside doomed/a/link");
    CHECK(CUtilAPI::RemoveAllFiles("doomed", 1) == RV_OK);
    CHECK(test::FileExists("outside/precious"));
    CHECK(test::RunOnHost("find doomed -type f 2>/dev/null || true").empty());

    test::WriteFile("plain/a/file", "x");
    CHECK(CUtilAPI::RemoveAllFiles("plain\\", 0) == RV_OK);
    CHECK(test::RunOnHost("ls -A plain").empty());
    CHECK(CUtilAPI::RemoveAllFiles("plain", 1) == RV_OK);
    CHECK(!test::FileExists("plain"));
    CHECK(CUtilAPI::RemoveAllFiles("", 1) == RV_ERROR_INVALID_ARG);
}

TEST_CASE("the roomiest disk is a fixed one, and the probe leaves nothing on it") {
    // Wine maps the host's root to this drive, which is no place for a test to write.
    test::RunOnHost(R"(rm "$WINEPREFIX/dosdevices/z:")");
    const char* root = CUtilAPI::GetMaxFreeSpaceDisk();
    test::RunOnHost(R"(ln -s / "$WINEPREFIX/dosdevices/z:")");
    REQUIRE(root);
    CHECK(GetDriveTypeA(root) == DRIVE_FIXED);
    CHECK(!test::FileExists("C:\\vorthamtmp"));
}

TEST_CASE("COM stays initialised until a thread's last user has left") {
    REQUIRE(CUtilAPI::CoInitialize() == RV_OK);
    REQUIRE(CUtilAPI::CoInitialize() == RV_OK);
    test::CThread([] { CUtilAPI::CoUninitialize(); });
    CUtilAPI::CoUninitialize();
    CHECK(IsComInitialized());
    CUtilAPI::CoUninitialize();
    CHECK(!IsComInitialized());
    {
        const CComScope somebodyElse;
        CHECK(CUtilAPI::CoInitialize() == RV_ERROR_FAILURE);
        CUtilAPI::CoUninitialize();
        CHECK(IsComInitialized());
    }
    CHECK(!IsComInitialized());
}

TEST_CASE("the firewall registration logs the step that failed") {
    CUtilAPI::EnableApplication(L"C:\\tool.exe", L"Tool");
    CHECK(test::Contains(test::ReadLog(), "can't init the firewall, nErr=2]"));

    const CComScope com;
    CUtilAPI::EnableApplication(nullptr, L"Tool");
    CHECK(test::Contains(test::ReadLog(), "can't add appliaction to  the firewall, nErr=7]"));
    CUtilAPI::EnableApplication(L"", L"Tool");
    CHECK(test::Contains(test::ReadLog(), "nErr=11]"));
}

TEST_CASE("the library exports cJSON") {
    const std::unique_ptr<cJSON, void (*)(cJSON*)> json(cJSON_Parse(R"({"port": 80})"),
                                                        [](cJSON* aJson) { cJSON_Delete(aJson); });
    REQUIRE(json);
    CHECK(cJSON_GetObjectItem(json.get(), "port")->valueint == 80);
}
