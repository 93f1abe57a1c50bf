/*
 * Checks ParseSettings, which turns the bytes of a settings file into values, and
 * GetPackageFileName, which takes a file name from a URL or gives an empty text. In the first case
 * Windows' own profile reader supplies the expected values; the later cases spell theirs out and
 * mostly set refusals beside acceptances.
 */
#include "app/update/settings.h"

#include "Tesmor/text.h"
#include "tests/support/testing.h"

using namespace test;
using namespace std::string_literals;

TEST_CASE("the settings are read as Windows reads a profile file") {
    const std::string files[] = {
        "[KLORB_CH]\r\nurl=plain\r\n",
        "[klorb_ch]\nURL = blanks around \t\n",
        "  [KLORB_CH]  \rurl=a=b;c\r",
        "[KLORB_CH]\nurl=\" quoted \"",
        "[KLORB_CH]\nurl='single'",
        "[KLORB_CH]\nurl=\"unmatched'",
        "[KLORB_CH]\nurl=\"",
        "[KLORB_CH]\n;url=comment\nurl=first\nurl=second",
        "url=before\n[Other]\nurl=other\n[KLORB_CH]\nurls=longer\n[Next]\nurl=after",
        "[KLORB_CH]\nurl=" + std::string(600, 'x'),
    };
    for (const std::string& file : files) {
        CAPTURE(file);
        const std::string path = FullPath("profile" + std::to_string(&file - files) + ".ini");
        WriteFile(path, file);
        // Windows cuts a value to fit this buffer with its null, so the 600 x's come back as 511,
        // and ParseSettings must stop at the same length.
        char expected[512];
        GetPrivateProfileStringA("KLORB_CH", "url", "", expected, sizeof(expected), path.c_str());
        CHECK(ParseSettings(file).packageUrl == expected);
    }
}

TEST_CASE("texts are UTF-8 with or without a byte-order mark, and missing keys give the built-in servers") {
    const std::string file = "[KLORB_CH]\r\nversion=2.0\r\nrerolve=新|好\r\nctcName2=上海电信\r\ncmcDomain1="
                             "a.example\r\ncncName1=";
    const std::wstring wide = L"\xFEFF" + Utf8ToWide(file);
    const std::string utf16(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
    // The last form ends in half a UTF-16 unit, which must not disturb the values before it.
    for (const std::string& bytes : {file, "\xEF\xBB\xBF" + file, utf16, utf16 + "?"}) {
        const Settings settings = ParseSettings(bytes);
        CHECK(WideToUtf8(settings.version) == "2.0");
        CHECK(WideToUtf8(settings.releaseNotes) == "新|好");
        CHECK(WideToUtf8(settings.servers[SERVER_CTC2].name) == "上海电信");
        // The file has no ctcDomain2, so the host alone falls back to the built-in one. The empty
        // cncName1 is present, and therefore stays empty.
        CHECK(settings.servers[SERVER_CTC2].host == "ctc2.talvex.example");
        CHECK(WideToUtf8(settings.servers[SERVER_CMC1].name) == "移动服务器1");
        CHECK(settings.servers[SERVER_CMC1].host == "a.example");
        CHECK(settings.servers[SERVER_CNC1].name.empty());
    }
}

TEST_CASE("the length limit cuts no character in two") {
    // With 511 bytes allowed, 510 x's leave room for one of the three UTF-8 bytes of 好, so the
    // whole character has to go.
    const std::string fitting(510, 'x');
    CHECK(WideToUtf8(ParseSettings("[KLORB_CH]\nrerolve=" + fitting + "好").releaseNotes) == fitting);
}

TEST_CASE("only a plain file name names the package") {
    for (const std::string name :
         {"setup.exe", "my setup, 2 (new).zip", ".hidden", "console.exe", "com10.zip"}) {
        CHECK(GetPackageFileName("http://host/path/" + name) == name);
        CHECK(GetPackageFileName(name) == name);
    }
    // Windows reserves device names even with an extension, and it drops a trailing dot or space,
    // so "klorb.ini." would reach the settings' own file.
    for (const std::string name :
         {"",           ".",         "..",   "..\\up.exe", "c:x.exe", "a.exe:stream", "a\" /root,\"b",
          "a*.exe",     "?v=1",      "a<b",  "a|b",        "a\tb",    "a\x7F",        "NUL",
          "nul.zip",    "Con .txt",  "COM1", "lpt9.exe",   "CONOUT$", "klorb.ini",    "KLORB.INI",
          "klorb.ini.", "klorb.ini "}) {
        CAPTURE(name);
        CHECK(GetPackageFileName("http://host/" + name).empty());
    }
    // The s suffix keeps all 14 characters; a plain literal would end at the null and test
    // "klorb.ini" again.
    CHECK(GetPackageFileName("klorb.ini\0.exe"s).empty());
}

TEST_CASE("the package is named by the URL's path alone, and a URL without a path names none") {
    // The query and fragment must go before the last slash is sought: in the first URL that slash
    // stands before b.exe. In the last URL the slashes belong to the scheme, so the host is no
    // name.
    const struct {
        std::string url;
        std::string name;
    } cases[] = {
        {"http://host/files/KLORB-1.1.zip?sig=a/b.exe", "KLORB-1.1.zip"},
        {"http://host/files/KLORB-1.1.zip#a/b", "KLORB-1.1.zip"},
        {"http://host/KLORB.zip?a#b", "KLORB.zip"},
        {"KLORB.zip?sig=1", "KLORB.zip"},
        {"http://host/files/?name=KLORB.zip", ""},
        {"http://host?path=/KLORB.zip", ""},
        {"http://host", ""},
    };
    for (const auto& [url, name] : cases) {
        CAPTURE(url);
        CHECK(GetPackageFileName(url) == name);
    }
}

TEST_CASE("only a file with the section and a server's host is a settings file") {
    const std::string valid = "[KLORB_CH]\r\nversion=2.0\r\ncmcDomain2=127.0.1.6\r\n";
    for (const std::string& file : {valid, "\xEF\xBB\xBF[klorb_ch]\ncncDomain1 = a.example"s}) {
        CAPTURE(file);
        CHECK(ParseSettings(file).isSettingsFile);
    }
    // The cut at 30 bytes ends inside a key, at "cmcDo", so no host is left. In the last text the
    // host stands before the section and does not count.
    for (const std::string& file :
         {""s, "<html><body>Sign in to use this network</body></html>"s, valid.substr(0, 30),
          "[KLORB_CH]\r\nversion=2.0\r\ncncDomain1=\r\n"s, "[Other]\r\ncncDomain1=a.example\r\n"s,
          "cncDomain1=a.example\r\n[KLORB_CH]\r\n"s}) {
        CAPTURE(file);
        CHECK_FALSE(ParseSettings(file).isSettingsFile);
    }
}
