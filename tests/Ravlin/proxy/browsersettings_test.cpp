#include "Ravlin/proxy/browserformats.h"
#include "Ravlin/proxy/browserproxysetting.h"
#include "Ravlin/proxy/netscaperegistry.h"
#include "tests/Ravlin/proxy/browserfixtures.h"
#include "tests/support/ravlin.h"

namespace {

using File = test::CNetscapeRegistryFile;

std::string Describe(const ProxySettings& aSettings) {
    std::string text;
    for (const auto& [name, value] : {std::pair{"wpad", aSettings.wpadUrl},
                                      {"auto", aSettings.autoConfigUrl},
                                      {"manual", aSettings.manual},
                                      {"bypass", aSettings.bypass}}) {
        if (!value.empty())
            text += name + ("[" + value + "]");
    }
    return text;
}

struct Browsers {
    Browsers() {
        test::StartRavlin();
        test::ResetBrowsers();
    }

    std::string Read(BrowserType aExpected) {
        ProxySettings settings;
        CHECK(CWin32BrowserProxySetting().GetProxySetting(settings) == (aExpected != BROWSER_NONE));
        CHECK(settings.browser == aExpected);
        return Describe(settings);
    }
};

struct ProfileRegistry : File {
    std::string Lookup(std::string aBytes) const {
        CNetscapeRegistry registry;
        if (!registry.Open(std::move(aBytes)))
            return "refused";
        const auto key = registry.FindKeyOffset(CNetscapeRegistry::kUsers, "ann");
        return registry.GetString("folder", key).value_or("not found");
    }

    const uint32_t ann = AddKey(users, "ann");
    const uint32_t beforeAnn = AddKey(users, "Ann");
    const uint32_t first = AddKey(users, "bob");
    const uint32_t folder = AddString(ann, "folder", "C:\\ann");
};

} // namespace

TEST_CASE_FIXTURE(Browsers, "Internet Explorer's values come from the registry") {
    CHECK(Read(BROWSER_IE) == "");

    test::SetInternetSetting("ProxyServer", "a:8080");
    test::SetInternetSetting("ProxyOverride", "*.corp");
    test::SetInternetSetting("AutoConfigURL", "http://b/p.pac");
    test::SetConnectionSettings(test::MakeConnectionSettings(7, "http://c/wpad.dat"));
    CHECK(Read(BROWSER_IE) == "auto[http://b/p.pac]");

    test::SetManualProxy("a:8080");
    test::SetConnectionSettings(test::MakeConnectionSettings(9, "http://c/wpad.dat"));
    CHECK(Read(BROWSER_IE) == "wpad[http://c/wpad.dat]auto[http://b/p.pac]manual[http=a:8080]bypass[*.corp]");

    test::SetManualProxy("ftp=d:21;https=a");
    test::SetInternetSetting("AutoConfigURL", std::string(1024, 'x'));
    test::SetConnectionSettings(test::MakeConnectionSettings(9, "http://c/wpad.dat").substr(0, 30));
    CHECK(Read(BROWSER_IE) == "manual[ftp=d:21;https=a]bypass[*.corp]");
}

TEST_CASE_FIXTURE(Browsers, "a registry string without a terminator is read to its end and no further") {
    // Stored as bytes, since the system would add the terminator to a string.
    test::SetManualProxy("a-long-name-that-is-read-first:80");
    const std::string fillsTheBuffer(1024, 'x');
    test::SetRegistryBytes(test::kInternetSettings, "ProxyOverride", REG_BINARY, "b");
    test::SetRegistryBytes(test::kInternetSettings, "AutoConfigURL", REG_BINARY, fillsTheBuffer);
    CHECK(Read(BROWSER_IE) ==
          "auto[" + fillsTheBuffer + "]manual[http=a-long-name-that-is-read-first:80]bypass[b]");
}

TEST_CASE_FIXTURE(Browsers, "an unknown browser counts as Internet Explorer, and none gives no settings") {
    test::SetManualProxy("a");
    test::SetDefaultBrowser("C:\\surf.exe %1");
    CHECK(Read(BROWSER_IE) == "manual[http=a]");
    CHECK(test::Contains(test::ReadLog(), "GetDefaultBrowser, str=C:\\surf.exe %1"));

    REQUIRE(RegDeleteKeyA(HKEY_CLASSES_ROOT, R"(http\shell\open\command)") == ERROR_SUCCESS);
    CHECK(Read(BROWSER_NONE) == "");
}

TEST_CASE("a profile's settings win, and Internet Explorer's stand in when it is direct or damaged") {
    const std::string prefs = test::MakePrefs({{"type", "1"}, {"http", "\"own\""}});
    for (const BrowserType browser : {BROWSER_NETSCAPE4, BROWSER_NETSCAPE6, BROWSER_FIREFOX}) {
        CAPTURE(browser);
        Browsers browsers;
        test::SetManualProxy("ie");
        const std::string list = test::InstallProfile(browser, prefs);
        CHECK(browsers.Read(browser) == "manual[http=own;]");

        const std::string whole = test::ReadFile(list);
        for (const std::string& damaged : {whole.substr(0, 40), test::RandomBytes(20000), std::string()}) {
            test::WriteFile(list, damaged);
            CHECK(browsers.Read(browser) == "manual[http=ie]");
        }
        for (const std::string& useless :
             {test::MakePrefs({{"type", "0"}, {"http", "\"own\""}}), std::string(), test::RandomBytes(20000),
              prefs + std::string(1 << 20, ' ')}) {
            test::InstallProfile(browser, useless);
            CHECK(browsers.Read(browser) == "manual[http=ie]");
        }
    }
}

TEST_CASE("preferences become settings according to the proxy type") {
    const std::string all = test::MakePrefs({{"autoconfig_url", "\"http://p/a.pac\""},
                                             {"http", "\"h\""},
                                             {"http_port", "8080"},
                                             {"no_proxies_on", "\".corp, localhost\""},
                                             {"socks", "\"s\""},
                                             {"ssl", "\"t\""},
                                             {"ssl_port", "443"},
                                             {"type", "1"}});
    const std::string manual = "manual[http=h:8080;https=t:443;socks5=s;]bypass[.corp, localhost]";
    const std::pair<std::string, std::string> lastLines[] = {
        {"", manual},
        {R"(user_pref("network.proxy.type", 0);)", ""},
        {"user_pref(\"network.proxy.type\",\t 2);", "auto[http://p/a.pac]"},
        {R"(user_pref("network.proxy.type",4))", "wpad[http://wpad/wpad.dat]"},
        {test::MakePrefs({{"socks_version", "4"}, {"socks_port", "99"}, {"http", "\"\""}}),
         "manual[https=t:443;socks=s:99;]bypass[.corp, localhost]"},
        // None of these is understood.
        {R"(user_pref("network.proxy.type" , 0);)", manual},
        {R"(user_pref("network.proxy.http" , "x");)", manual},
        {R"( user_pref("network.proxy.type", 0);)", manual},
        {R"(user_pref("network.proxy.types", 0);)", manual},
        {R"(user_pref("network.proxy.type", 0)", manual},
        {R"(user_pref("network.proxy.http", x);)", manual},
        {R"(user_pref("network.proxy.http", "x);)", manual},
    };
    for (const auto& row : lastLines) {
        CAPTURE(row.first);
        CHECK(Describe(ParseMozillaPrefs(all + row.first)) == row.second);
    }
    for (size_t size = 0; size <= all.rfind(')'); ++size)
        CHECK(Describe(ParseMozillaPrefs(all.substr(0, size))) == "");
}

TEST_CASE("connection settings that end too soon give no URL") {
    const std::string whole = test::MakeConnectionSettings(8, "http://w/");
    CHECK(ParseConnectionSettings(whole + "more") == "http://w/");
    for (size_t size = 0; size < whole.size(); ++size)
        CHECK_FALSE(ParseConnectionSettings(whole.substr(0, size)));
    CHECK_FALSE(ParseConnectionSettings(std::string(whole).replace(12, 4, test::LittleEndian(0xFFFFFFFF))));
}

TEST_CASE("a lookup in a Netscape registry file fails at the first damaged record") {
    const ProfileRegistry sound;
    const struct {
        const char* damage;
        uint32_t offset, value;
        size_t size;
        const char* expected;
    } cases[] = {
        {"a newer minor version", 6, 9, 2, "C:\\ann"},
        {"an empty value", sound.folder + File::LENGTH, 0, 4, ""},
        {"the magic", 0, 'a', 1, "refused"},
        {"a newer major version", 4, 2, 2, "refused"},
        {"a missing standard key", sound.common + File::NAME_LENGTH, 3, 2, "refused"},
        {"a record in the wrong place", sound.ann + File::LOCATION, sound.first, 4, "not found"},
        {"a deleted key on the way", sound.beforeAnn + File::TYPE, 0x81, 2, "not found"},
        {"a long name on the way", sound.first + File::NAME_LENGTH, 513, 2, "not found"},
        {"a name far outside", sound.first + File::NAME, 0xFFFFFFFE, 4, "not found"},
        {"an entry that is no string", sound.folder + File::TYPE, 0x12, 2, "not found"},
        {"a long value", sound.folder + File::LENGTH, 2049, 4, "not found"},
        {"a record that follows itself", sound.first + File::NEXT, sound.first, 4, "not found"},
        {"a chain that loops", sound.beforeAnn + File::NEXT, sound.first, 4, "not found"},
    };
    for (const auto& row : cases) {
        INFO(std::string(row.damage));
        ProfileRegistry file;
        file.bytes += std::string(4096, 'x');
        file.Patch(row.offset, row.value, row.size);
        CHECK(file.Lookup(file.bytes) == row.expected);
    }
    for (size_t size = 0; size < sound.bytes.size(); ++size) {
        const std::string found = sound.Lookup(sound.bytes.substr(0, size));
        CHECK((found == "refused" || found == "not found"));
    }
}
