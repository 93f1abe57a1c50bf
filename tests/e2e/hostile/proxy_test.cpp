/*
 * Feeds damaged proxy settings and SOCKS replies to their parsers. A reader returns whether
 * something useful came out, and some pass the result on to the next step, so that a damaged host
 * or offset is followed further than the first parser. The test pairs the readers with valid
 * samples, some of them built by the browser fixtures and by MakeRegistry.
 */
#include "Ravlin/proxy/browserformats.h"
#include "Ravlin/proxy/netscaperegistry.h"
#include "Ravlin/proxy/proxylist.h"
#include "Ravlin/tunnel/socksmessages.h"
#include "Tesmor/smartpointer.h"
#include "tests/Ravlin/proxy/browserfixtures.h"
#include "tests/Ravlin/tp/wire.h"
#include "tests/e2e/hostile/driver.h"
#include "tests/support/ravlin.h"

using namespace test;

namespace {

bool IsUsable(const ProxyEntry& aEntry) {
    const CSmartPointerT<CHttpProxyInfo> proxy(new CHttpProxyInfo);
    // An entry with an empty hostPort names no server, so there is nothing for Init to check.
    return aEntry.hostPort.empty() || proxy->Init(aEntry.hostPort, aEntry.type) == RV_OK;
}

bool ReadPacResult(std::string_view aInput, CMutator&) {
    CPacResultAnaly result;
    result.Set(std::string(aInput));
    int usable = 0;
    // Entries go through Init even after a usable one was found, so that a bad entry late in the
    // list is tried as well.
    for (ProxyEntry entry; result.GetAProxy(entry);)
        usable += IsUsable(entry);
    return usable > 0;
}

bool ReadManualList(std::string_view aInput, CMutator&) {
    const std::vector<ProxyEntry> entries = ParseManualList(Guard(ProxyServerToManualList(aInput)));
    // count_if visits the whole list, where any_of would stop at the first usable entry.
    return std::count_if(entries.begin(), entries.end(), IsUsable) > 0;
}

bool ReadBypassList(std::string_view aInput, CMutator&) {
    int matches = 0;
    // Both browsers' rules read the same text, so a list in one syntax also serves as odd input
    // for the other.
    for (const BrowserType browser : {BROWSER_IE, BROWSER_FIREFOX}) {
        const CBypassList list(browser, aInput);
        for (const char* host : {"", "a", "www.corp.example"})
            matches += list.IsBypassed(Guard(host), 80);
    }
    return matches > 0;
}

bool ReadInsFile(std::string_view aInput, CMutator&) {
    std::string value;
    return GetIniValue(value, aInput, "AutoConfig") == RV_OK &&
           GetIniValue(value, aInput, "AutoConfigJSURL") == RV_OK;
}

bool ReadPreferences(std::string_view aInput, CMutator&) {
    const ProxySettings settings = ParseMozillaPrefs(aInput);
    // ParseMozillaPrefs reports no failure, so a non-empty string among these three is the sign of
    // success.
    return !(settings.manual + settings.autoConfigUrl + settings.wpadUrl).empty();
}

bool ReadProfileList(std::string_view aInput, CMutator&) {
    return FindFirstProfilePath(aInput).has_value();
}

bool ReadConnectionSettings(std::string_view aInput, CMutator&) {
    return ParseConnectionSettings(aInput).has_value();
}

// Builds the tree that ReadRegistry walks: CurrentProfile under Profiles holds ann, and the key of
// that name holds directory, here C:\ann. The second user gives that key a sibling.
std::string MakeRegistry() {
    CNetscapeRegistryFile file;
    const uint32_t profiles = file.AddKey(file.common, "Profiles");
    file.AddString(profiles, "CurrentProfile", "ann");
    for (const std::string user : {"ann", "bob"})
        file.AddString(file.AddKey(profiles, user), "directory", "C:\\" + user);
    return file.bytes;
}

bool ReadRegistry(std::string_view aInput, CMutator&) {
    CNetscapeRegistry registry;
    if (!registry.Open(std::string(aInput)))
        return false;
    const auto profiles = registry.FindKeyOffset(CNetscapeRegistry::kCommon, "Profiles");
    const auto name = registry.GetString("CurrentProfile", profiles);
    // The offset of a missing key goes unchecked into the next lookup, which has to cope with it.
    // The && keeps name from being dereferenced when it is empty.
    return name && registry.GetString("directory", registry.FindKeyOffset(profiles, *name));
}

bool ReadSocksReply(std::string_view aInput, CMutator&) {
    bool granted = false;
    for (const auto parse : {ParseSocks4Reply, ParseSocks5MethodReply, ParseSocks5Reply}) {
        const SocksReply reply = parse(aInput);
        // Checked whatever the verdict: the length may not point past what has arrived, or a
        // caller that skips that many bytes would run off the end.
        Expect(reply.length <= aInput.size(), "a granted reply has arrived whole");
        // The |= does not cut the loop short, so all three parsers see the input, and a sample for
        // one is odd input for the others.
        granted |= reply.verdict == SocksReply::Granted;
    }
    return granted;
}

} // namespace

TEST_CASE("the readers of proxy settings and of proxies' answers withstand hostile input") {
    StartRavlin();
    Attack({
        {"PAC results", ReadPacResult, {"PROXY a.example:8080; SOCKS 127.0.0.1:1080; DIRECT", "proxy a"}},
        {"manual lists",
         ReadManualList,
         {"ftp=f:21;http=a:80;https=b:443;socks=c:1080", "socks5=c;http=a", "a:3128"}},
        {"bypass lists", ReadBypassList, {"<local>;127.*;*.c*p.*", "localhost, b:8080, .corp.example:80"}},
        {"INS files",
         ReadInsFile,
         {"[URL]\r\nAutoConfig=1\r\nAutoConfigJSURL=http://a.example/proxy.pac\r\n"}},
        {"preferences",
         ReadPreferences,
         {MakePrefs({{"type", "1"},
                     {"http", "\"a\""},
                     {"http_port", "80"},
                     {"ssl", "\"b\""},
                     {"socks", "\"c\""},
                     {"socks_version", "4"},
                     {"no_proxies_on", "\"d, .e\""}}),
          MakePrefs({{"type", "2"}, {"autoconfig_url", "\"http://a.example/proxy.pac\""}}),
          MakePrefs({{"type", "4"}})}},
        {"profiles.ini", ReadProfileList, {"[Profile0]\r\nIsRelative=1\r\nPath=Profiles/abc.default\r\n"}},
        {"connection settings",
         ReadConnectionSettings,
         {MakeConnectionSettings(9, "http://wpad/wpad.dat"), MakeConnectionSettings(1, "")}},
        {"Netscape registry", ReadRegistry, {MakeRegistry()}},
        {"SOCKS replies",
         ReadSocksReply,
         {Hex("00 5A 00 50 7F 00 00 01"), Hex("05 00 00 01 7F 00 00 01 00 50"),
          Hex("05 00 00 03 04") + "host" + Hex("00 50"), Hex("05 00 00 04") + std::string(18, '\1')}},
    });
}
