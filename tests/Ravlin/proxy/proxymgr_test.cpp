/*
 * Drives CProxyManager from its settings to the candidates it offers, including the separate
 * evaluator process that runs scripts. The helpers build settings, put scripts on disk or behind a
 * local nginx, and turn a walk over the candidates into text such as "http a:80, direct". A walk
 * answers "pending" while a script is not ready, and the waiting thread has to run its messages.
 * Several tests judge by the log, by counts of processes and threads or by committed memory, so
 * they take a reading before they act. Others replace system functions through import hooks, whose
 * lambdas capture nothing and therefore keep their state in statics.
 */
#include "Ravlin/proxy/proxymgr.h"
#include "Ravlin/proxy/browserformats.h"
#include "Ravlin/proxy/pacrunner.h"
#include "Ravlin/proxy/pacwire.h"
#include "tests/Ravlin/proxy/browserfixtures.h"
#include "tests/Ravlin/proxy/walker.h"
#include "tests/support/host.h"
#include "tests/support/importhook.h"
#include "tests/support/ravlin.h"
#include "tests/support/rawsocket.h"
#include "tests/support/thread.h"

#include "Tesmor/handle.h"
#include "Tesmor/text.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using test::CWalker;

// The fields are filled by position, and the first four are strings, so a reordered ProxySettings
// would still compile and set the wrong ones.
ProxySettings Manual(const std::string& aList, const std::string& aBypass = "",
                     BrowserType aBrowser = BROWSER_IE) {
    return {"", "", aList, aBypass, aBrowser};
}

ProxySettings Automatic(const std::string& aUrl) {
    return {"", aUrl, "", "", BROWSER_IE};
}

// The expression is pasted in as JavaScript source, so a text answer needs quotes of its own, as
// in Script("'PROXY a'").
std::string Script(const std::string& aExpression) {
    return "function FindProxyForURL(url, host) { return " + aExpression + "; }";
}

// The URL answers while the nginx of the Server fixture runs, so tests that load it need that
// fixture.
std::string Served(const std::string& aName, const std::string& aContent) {
    test::WriteFile("www/" + aName, aContent);
    return "http://127.0.0.1:8000/" + aName;
}

std::string Local(const std::string& aName, const std::string& aContent) {
    test::WriteFile(aName, aContent);
    std::string path = test::FullPath(aName);
    std::replace(path.begin(), path.end(), '\\', '/');
    return "file://" + path;
}

// Builds a new manager for each call, so that a script loaded for one row of a table, or given up
// there, has no effect on the next row.
std::string Candidates(const ProxySettings& aSettings, const std::string& aHost = "server",
                       unsigned short aPort = 80) {
    test::StartRavlin();
    CProxyManager manager(aSettings);
    return CWalker(manager, aHost, aPort).All();
}

// grep prints 0 but exits with an error when nothing matches, which "|| true" hides. The blank
// after the name keeps named.pac from counting requests for named.pac.missing.
size_t RequestsFor(const std::string& aName) {
    return std::stoul(test::RunOnHost("grep -c 'GET /" + aName + " ' nginx-8000/access.log || true"));
}

// Matches don't overlap: "aa" is found once in "aaa". aWanted must not be empty, since the
// position would then stay where it is and the loop would not end.
size_t Count(const std::string& aText, const std::string& aWanted) {
    size_t count = 0;
    for (size_t at = 0; (at = aText.find(aWanted, at)) != std::string::npos; at += aWanted.size())
        ++count;
    return count;
}

// Of this process, or of the processes whose executable has this name.
size_t CountThreads() {
    // The snapshot holds the threads of the whole system, whatever process it is asked for, so the
    // loop picks this process's own by their owner.
    const CKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    // Thread32First fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    size_t count = 0;
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more; more = Thread32Next(snapshot.Get(), &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    return count;
}

// What the evaluators that run now have committed together.
size_t GetEvaluatorsMemory() {
    size_t total = 0;
    for (const DWORD id : test::FindProcesses(kPacEvaluatorFileName)) {
        const CKernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
        PROCESS_MEMORY_COUNTERS counters{};
        // An evaluator may end between the search and this query. It is then left out of the sum
        // instead of failing the test.
        if (process && GetProcessMemoryInfo(process.Get(), &counters, sizeof counters))
            total += counters.PagefileUsage;
    }
    return total;
}

// As a caller of the library may make one, inheritable. Bound without SO_REUSEADDR, so that a copy of it
// anywhere keeps the port.
SOCKET Listen(int aPort) {
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(aPort));
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    // The caller gets a socket to close when both calls succeed. Otherwise it is closed here and
    // INVALID_SOCKET tells that the port could not be had.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener, 1) == 0)
        return listener;
    closesocket(listener);
    return INVALID_SOCKET;
}

// A script that runs for a while for the host "slow", and answers at once for any other.
std::string Slow(DWORD aMilliseconds, const std::string& aAnswer) {
    // The script keeps busy by reading the clock, so the wait is real time and counts as running
    // time. A test that expects the answer has to stay below the script time limit.
    return "function FindProxyForURL(url, host) { if (host == 'slow') for (var end = new Date().getTime() "
           "+ " +
           std::to_string(aMilliseconds) + "; new Date().getTime() < end;) {} return " + aAnswer + "; }";
}

// PagefileUsage is what the process has committed. Unlike the working set, it doesn't shrink just
// because the system trims pages.
size_t GetCommittedMemory() {
    PROCESS_MEMORY_COUNTERS counters{};
    REQUIRE(GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters));
    return counters.PagefileUsage;
}

// The member is built before the constructor's body runs, so nginx is started ahead of Ravlin. The
// redirect from /moved serves the test that loads target.pac through it.
struct Server {
    Server() { test::StartRavlin(); }

    test::CPeer nginx{"nginx.sh 8000 www 'location = /moved { return 302 /target.pac; }'", 8000};
};

} // namespace

TEST_CASE("a manual list gives its HTTPS, HTTP and SOCKS proxy, in that order") {
    // What the rows fix: the first http entry wins, blanks around a host are dropped, and port 0
    // or no port becomes 80, or 1080 for SOCKS. A port keeps its low 16 bits, so 65616 - 65536
    // gives 80. An entry without a host is left out, and the type names are compared with case, so
    // HTTP=a gives nothing.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"socks=c;http=a:8080;ftp=f:21;https=b:443", "https b:443, http a:8080, socks4 c:1080"},
        {"socks5=d:9;http= a :0;http=second", "http a:80, socks5 d:9"},
        {"socks5=d;socks=c:65616", "socks4 c:80"},
        {"https=a:80;http=a;socks=A:80", "https a:80, http a:80, socks4 A:80"},
        {"https= :80;http=;socks=c", "socks4 c:1080"},
        {"ftp=f:21;HTTP=a", ""},
    };
    for (const auto& row : cases)
        test::CheckRow(row.first, [&] { CHECK(Candidates(Manual(row.first)) == row.second); });
}

TEST_CASE("Internet Explorer's proxy setting names its proxies in each of its forms") {
    // A bare host and port becomes the HTTP proxy alone. A scheme before the host and a slash
    // after it are cut off, a socks5 entry is dropped, and xhttp must not be taken for http,
    // although it ends in it.
    const std::pair<std::string, std::string> cases[] = {
        {"proxy.corp:3128", "http proxy.corp:3128"},
        {"http://proxy.corp:8080", "http proxy.corp:8080"},
        {"https=https://s.corp:8443/;socks=s:1", "https s.corp:8443, socks4 s:1"},
        {"socks5=h:1;http=a:8080", "http a:8080"},
        {"socks5=h:1", ""},
        {"xhttp=x:1; http=a", "http a:80"},
    };
    for (const auto& row : cases) {
        test::CheckRow(row.first,
                       [&] { CHECK(Candidates(Manual(ProxyServerToManualList(row.first))) == row.second); });
    }
}

TEST_CASE("a destination on the bypass list is reached directly") {
    // The patterns of BROWSER_IE must cover the whole host and respect case, and a port in an
    // entry doesn't matter: a:1 matches a on port 80. The entries of BROWSER_FIREFOX ignore case,
    // match as a suffix after a leading dot, and count when their port fits, so .corp:80 matches
    // here and .corp:8080 doesn't.
    const struct {
        BrowserType browser;
        std::string list, host;
        bool bypassed;
    } cases[] = {
        {BROWSER_IE, "*.corp;10.*", "a.corp", true},
        {BROWSER_IE, "*.corp;10.*", "10.1.2.3", true},
        {BROWSER_IE, "*.corp;10.*", "corp", false},
        {BROWSER_IE, "*.corp", "A.CORP", false},
        {BROWSER_IE, "*.corp", "a.corp.example", false},
        {BROWSER_IE, "*.corp", "a.co.corp.corp", true},
        {BROWSER_IE, "a**c", "ac", true},
        {BROWSER_IE, "a*", "ab", true},
        {BROWSER_IE, "a**", "a", false},
        {BROWSER_IE, "*", "", false},
        {BROWSER_IE, "x\ta:1 y", "a", true},
        {BROWSER_FIREFOX, ".corp:80, localhost", "x.CORP", true},
        {BROWSER_FIREFOX, ".corp:8080, localhost", "x.corp", false},
        {BROWSER_FIREFOX, ".corp:8080, localhost", "LOCALHOST", true},
        {BROWSER_NETSCAPE4, "corp,*.corp,.x.corp", "x.corp", false},
        {BROWSER_NETSCAPE6, ":80", "", false},
    };
    for (const auto& row : cases) {
        test::CheckRow(row.list + " and " + row.host, [&] {
            // The manual list holds one proxy, so "direct" can come from nothing but a match on
            // the bypass list.
            CHECK(Candidates(Manual("http=p", row.list, row.browser), row.host) ==
                  (row.bypassed ? "direct" : "http p:80"));
        });
    }
}

TEST_CASE("only a plain name, or a host that the bypass list names as what it is, is in the intranet") {
    const struct {
        BrowserType browser;
        std::string list, host;
        bool intranet;
    } cases[] = {
        // Names without a dot, but not addresses written without one.
        {BROWSER_IE, "", "intranet", true},
        {BROWSER_IE, "", "2130706433", false},
        {BROWSER_IE, "", "0x7f000001", false},
        {BROWSER_IE, "", "017700000001", false},
        {BROWSER_IE, "", "0X7F000001", false},
        {BROWSER_IE, "", "[::1]", false},
        {BROWSER_IE, "", "::1", false},
        {BROWSER_IE, "", "cafe", true},
        // Address entries match addresses, in every form that the resolver reads, and never names.
        {BROWSER_IE, "10.*;192.168.*;<local>", "10.1.2.3", true},
        {BROWSER_IE, "10.*;192.168.*;<local>", "0x0a010203", true},
        {BROWSER_IE, "10.*;192.168.*;<local>", "012.1.515", true},
        {BROWSER_IE, "10.*;192.168.*;<local>", "192.168.0.9", true},
        // With a final dot it is a name, which a connection resolves, so it matches neither kind of entry.
        {BROWSER_IE, "10.*;192.168.*;<local>", "192.168.0.9.", false},
        {BROWSER_IE, "127.0.0.5;<local>", "127.0.0.5", true},
        {BROWSER_IE, "127.0.0.5;<local>", "127.0.0.5.", false},
        {BROWSER_IE, "127.0.0.5;<local>", "127.5.", false},
        {BROWSER_IE, "127.0.0.5;<local>", "2130706437.", false},
        {BROWSER_IE, "127.0.0.5;<local>", "0x7f.0.0.5.", false},
        {BROWSER_IE, "127.0.0.5;<local>", "0x7f.0.0.5", true},
        {BROWSER_IE, "10.*;192.168.*;<local>", "10.attacker.example", false},
        {BROWSER_IE, "10.*;192.168.*;<local>", "192.168.attacker.example", false},
        {BROWSER_IE, "10.*;192.168.*;<local>", "11.0.0.1", false},
        {BROWSER_IE, "127.*", "2130706433", true},
        {BROWSER_IE, "127.*", "127.1", true},
        {BROWSER_IE, "127.*", "127.0.0.256", false},
        {BROWSER_IE, "127.*", "08.0.0.1", false},
        {BROWSER_IE, "*", "attacker.example", false},
        {BROWSER_IE, "<local>", "2130706433", false},
        // Name entries match names, without case, and never addresses.
        {BROWSER_IE, "*.corp", "A.CORP", true},
        {BROWSER_IE, "*.corp", "a.corp.example", false},
        {BROWSER_IE, "0x*", "0x0a000001", false},
        {BROWSER_IE, "*1", "10.0.0.1", true},
        {BROWSER_FIREFOX, ".corp:8080", "x.CORP", false},
        {BROWSER_FIREFOX, ".corp, 10.0.0.1", "X.corp", true},
        {BROWSER_FIREFOX, ".corp, 10.0.0.1", "0xa000001", true},
        {BROWSER_FIREFOX, ".corp, 10.0.0.1", "10.0.0.1.attacker.example", false},
    };
    test::StartRavlin();
    for (const auto& row : cases) {
        test::CheckRow(row.list + " and " + row.host, [&] {
            // Asked for port 80, which is why the entry .corp:8080 doesn't count for x.CORP.
            CHECK(CProxyManager(Manual("http=p", row.list, row.browser)).IsIntranetHost(row.host, 80) ==
                  row.intranet);
        });
    }
    // Without any settings the rule for plain names stands.
    CHECK(CProxyManager(ProxySettings{}).IsIntranetHost("intranet", 80));
    CHECK_FALSE(CProxyManager(ProxySettings{}).IsIntranetHost("2130706433", 80));
}

TEST_CASE(
    "requests walk the same list without taking entries from each other, and looking ahead takes none") {
    CProxyManager manager(Manual("https=a;http=b;socks=c"));
    CWalker first(manager), second(manager);
    CHECK(first.Next() == "https a:80");
    CHECK(second.Next() == "https a:80");
    // The walks have positions of their own but share the records, so what one request stores in a
    // record is there for the other.
    CHECK(first.proxy.Get() == second.proxy.Get());
    // RV_ERROR_FOUND says that entries are left. The walk stays where it is, so it goes on with b
    // and not with a.
    CHECK(first.RestartIfExhausted() == RV_ERROR_FOUND);
    CHECK(first.All() == "http b:80, socks4 c:1080");
    CHECK(first.Next() == "none");
    CHECK(second.Next() == "http b:80");

    // At the end of the list the same call succeeds and puts the walk back at the first entry.
    CHECK(first.RestartIfExhausted() == RV_OK);
    CHECK(first.Next() == "https a:80");
    // The second walk had already taken b. Reset forgets that, and the next walk starts at a.
    second.walk.Reset();
    CHECK(second.Next() == "https a:80");
}

TEST_CASE("the manager keeps the records that are held or hold the user's credentials, and not every other") {
    test::StartRavlin();
    CProxyManager manager(Manual("http=a"));
    CSmartPointerT<CHttpProxyInfo> held, credited, again;
    REQUIRE(manager.CreateProxyInfo("held:1", PROXY_TYPE_HTTP, held));
    REQUIRE(manager.CreateProxyInfo("credited:1", PROXY_TYPE_HTTP, credited));
    credited->SetCredentials("ann", "secret");
    // With this reference gone, nobody but the manager can keep the record, and the credentials
    // are the reason for it to do so.
    credited.Reset();

    // As a script may name new proxies for every destination.
    const size_t before = GetCommittedMemory();
    // The pointer is overwritten on each turn, so the record of the turn before has no holder
    // outside the manager.
    for (int i = 0; i < 200000; ++i)
        REQUIRE(manager.CreateProxyInfo("p" + std::to_string(i) + ":8080", PROXY_TYPE_HTTP, again));
    MESSAGE("200,000 proxies grew the program by ",
            (static_cast<long long>(GetCommittedMemory()) - static_cast<long long>(before)) >> 10, " KiB");
    // 8 MiB shared among 200,000 proxies is about 42 bytes for each, too little to keep a record
    // for every one.
    CHECK(GetCommittedMemory() < before + (8 << 20));

    REQUIRE(manager.CreateProxyInfo("held:1", PROXY_TYPE_HTTP, again));
    CHECK(again.Get() == held.Get());
    REQUIRE(manager.CreateProxyInfo("credited:1", PROXY_TYPE_HTTP, again));
    CHECK(again->GetUser() == "ann");
}

TEST_CASE("the application's proxy is the only candidate, and keeps its record") {
    CProxyManager manager(Manual("http=a"));
    // A blank host or port 0 is refused without a change, so the manual list is still in force
    // below.
    for (const char* blank : {"", "  "})
        CHECK(manager.SetApplicationProxy(blank, 1, "", "") == RV_ERROR_FAILURE);
    CHECK(manager.SetApplicationProxy("own", 0, "", "") == RV_ERROR_FAILURE);
    CHECK(CWalker(manager).All() == "http a:80");

    REQUIRE(manager.SetApplicationProxy("own", 3128, "ann", "first secret") == RV_OK);
    CWalker walker(manager);
    CHECK(walker.Next() == "http own:3128");
    const auto record = walker.proxy;
    CHECK(walker.Next() == "none");

    // Stands for a scheme agreed with the first proxy. The next SetApplicationProxy rewrites this
    // very record, so the scheme has to be emptied together with the new host and credentials, as
    // checked below.
    record->SetScheme("Basic");
    REQUIRE(manager.SetApplicationProxy("other", 1, "bob", "second secret") == RV_OK);
    CHECK(record->GetHost() + " " + record->GetUser() + " " + record->GetPassword() ==
          "other bob second secret");
    CHECK(record->GetScheme() == "");
    // Both passwords contain this word, so one search covers them.
    CHECK_FALSE(test::Contains(test::ReadLog(), "secret"));
}

TEST_CASE("every entry of a script's answer is a candidate, once") {
    // An entry needs a known keyword, a blank and a valid host, or it is dropped by itself and the
    // next one is read. Keywords ignore case, SOCKS5 is not among those accepted, and DIRECT takes
    // no argument. Ports default to 80 and 1080 before duplicates are sought, so 'proxy a' and
    // 'PROXY a:80' are one candidate.
    const std::pair<std::string, std::string> cases[] = {
        {"'PROXY a:3128; SOCKS b ; DIRECT'", "http a:3128, socks4 b:1080, direct"},
        {"' ;direct ;;proxy   a;PROXY a:80;DIRECT'", "direct, http a:80"},
        {"'PROXYa; SOCKS5 b; DIRECT c; PROXY ; PROXY :80; PROXY d'", "http d:80"},
        {"''", ""},
        {"null", ""},
        {"missing()", ""},
        // The whole answer, read as it is: no NUL ends it, no character stands in for another, and only
        // ports that there are count.
        {"'PROXY 127.0.0.1:1\\0evil.example:2; PROXY b:3'", "http b:3"},
        {"'PROXY \\uFF11\\uFF12\\uFF17.\\uFF10.\\uFF10.\\uFF11:\\uFF18\\uFF10; PROXY b'", "http b:80"},
        {"'PROXY caf\\u00e9; PROXY caf\\u00e9.example:80; SOCKS b'", "socks4 b:1080"},
        {"'PROXY a:99999; PROXY a:-1; PROXY a:0; PROXY a:80x; PROXY a:65536; PROXY a:65535'", "http a:65535"},
        {"'PROXY a\\tb; PROXY \\u007f; PROXY 1'", "http 1:80"},
    };
    for (const auto& row : cases) {
        test::CheckRow(row.first, [&] {
            CHECK(Candidates(Automatic(Local("local.pac", Script(row.first)))) == row.second);
        });
    }
}

TEST_CASE_FIXTURE(Server, "a script is asked about each destination") {
    CProxyManager manager(
        Automatic(Served("echo.pac", Script("'PROXY ' + url.replace('://', '-') + '-' + host"))));
    CHECK(CWalker(manager, "a", 8080).All() == "http http-a-a:80");
    CHECK(CWalker(manager, "b", 443).All() == "http https-b-b:80");
    // Two destinations, but one download: the manager keeps the script.
    CHECK(RequestsFor("echo.pac") == 1);
}

TEST_CASE_FIXTURE(Server, "the server of a script that can't be loaded is taken for the proxy") {
    // The host comes from the script's URL, but the port is 80 and not the 8000 it was loaded
    // from. A direct connection follows as the second candidate.
    CHECK(Candidates(Automatic(Served("broken.pac", "function {"))) == "http 127.0.0.1:80, direct");
    // What the script's own process logged is in the program's log, and its file is gone.
    const std::string log = test::ReadLog();
    CHECK(test::Contains(log, "RunPacScript, the evaluator logged ["));
    CHECK(test::Contains(log, "[CAutoConfigJSParser::SetPacScript:"));
    CHECK(test::RunOnHost("ls | grep -c '^RavlinPac_.*\\.vtx$' || true") == "0\n");
}

TEST_CASE_FIXTURE(Server, "a script is run when the system fails to start its process once") {
    static decltype(&CreateProcessW) s_realCreateProcess;
    static int s_failures;
    // Set on each run, since a static keeps its value from one run to the next.
    s_failures = 1;
    const test::CImportHook hook(
        nullptr, "CreateProcessW", s_realCreateProcess,
        [](LPCWSTR aPath, LPWSTR aCommandLine, LPSECURITY_ATTRIBUTES aProcessAttributes,
           LPSECURITY_ATTRIBUTES aThreadAttributes, BOOL aInherit, DWORD aFlags, LPVOID aEnvironment,
           LPCWSTR aDirectory, LPSTARTUPINFOW aStartup, LPPROCESS_INFORMATION aProcess) WINAPI -> BOOL {
            // As Wine does now and then with many processes starting.
            if (s_failures > 0 && s_failures--) {
                SetLastError(ERROR_INTERNAL_ERROR);
                return FALSE;
            }
            return s_realCreateProcess(aPath, aCommandLine, aProcessAttributes, aThreadAttributes, aInherit,
                                       aFlags, aEnvironment, aDirectory, aStartup, aProcess);
        });
    CHECK(Candidates(Automatic(Served("once.pac", Script("'PROXY a'")))) == "http a:80");
    // Shows that the failure did take place. Without this, the answer might come from a hook that
    // was not called.
    CHECK(s_failures == 0);
}

// A proxy that two sources name with different types is two candidates, each spoken to as its source says.
TEST_CASE_FIXTURE(Server, "sources answer in order, and one that can't start is left out") {
    // The wpadUrl script answers first, then the autoConfigUrl script, then the manual list.
    // "both" appears as http from the script and as https from the list. "manual" has the same
    // type in both sources, so it appears once, at its earlier place.
    ProxySettings settings = Manual("https=both;http=manual;socks5=s");
    settings.wpadUrl = Served("wpad.dat", Script("'PROXY wpad'"));
    settings.autoConfigUrl = Local("local.pac", Script("'PROXY pac; PROXY both; SOCKS s; PROXY manual'"));
    const std::string local = "http pac:80, http both:80, socks4 s:1080, http manual:80, https both:80, "
                              "socks5 s:1080";
    CHECK(Candidates(settings) == "http wpad:80, " + local);

    // Three ways for the first source to give nothing: text that is no URL, a file that isn't
    // there, and https on this server's plain port. The candidates of the other sources must stay
    // exactly as they were.
    for (const char* url : {"no URL", "file://C:/missing.pac", "https://127.0.0.1:8000/wpad.dat"}) {
        test::CheckRow(url, [&] {
            settings.wpadUrl = url;
            CHECK(Candidates(settings) == local);
        });
    }
}

TEST_CASE_FIXTURE(Server, "a download is tried six times before its source is given up") {
    ProxySettings settings = Manual("http=manual");
    Served("empty.pac", "");
    for (const std::string name : {"missing.pac", "empty.pac"}) {
        test::CheckRow(name, [&] {
            settings.autoConfigUrl = "http://127.0.0.1:8000/" + name;
            CHECK(Candidates(settings) == "http manual:80");
            // The server may write its log a little after the walk has ended, so the test waits
            // for six entries first. The exact comparison after it catches a seventh.
            CHECK(test::WaitUntil([&] { return RequestsFor(name) >= 6; }));
            CHECK(RequestsFor(name) == 6);
        });
    }
    // No server listens here, so there are no requests to count. What matters is that the walk
    // still ends with the manual proxy.
    settings.autoConfigUrl = "http://127.0.0.1:1/refused.pac";
    CHECK(Candidates(settings) == "http manual:80");
}

TEST_CASE_FIXTURE(Server, "a script may come through a redirect, or end with its connection") {
    const std::string script = Script("'PROXY a'");
    Served("target.pac", script);
    CHECK(Candidates(Automatic("http://127.0.0.1:8000/moved")) == "http a:80");

    // The response gives no length, so the end of the connection is the one sign that the script
    // is complete.
    test::WriteFile("response", "HTTP/1.0 200 OK\r\n\r\n" + script);
    const test::CPeer old("socat TCP-LISTEN:8001,bind=127.0.0.1,fork SYSTEM:'read line; cat response'", 8001);
    CHECK(Candidates(Automatic("http://127.0.0.1:8001/")) == "http a:80");
}

TEST_CASE_FIXTURE(Server, "an INS file leads to its script, or to no candidate") {
    const std::string script = "AutoConfigJSURL=" + Served("named.pac", Script("'PROXY a; DIRECT'"));
    // The script is used when AutoConfig is 1 and AutoConfigJSURL names one that loads. The order
    // of the two lines and the section heading don't matter. Unlike a script loaded directly, a
    // missing one leaves no proxy made from its server's name.
    const std::pair<std::string, std::string> cases[] = {
        {"[URL]\r\n" + script + "\r\nAutoConfig=1\r\n", "http a:80, direct"},
        {"AutoConfig=1\n" + script, "http a:80, direct"},
        {"AutoConfig=0\n" + script, ""},
        {script, ""},
        {"AutoConfig=1", ""},
        {"AutoConfig=1\nAutoConfigJSURL=", ""},
        {"AutoConfig=1\n" + script + ".missing", ""},
        {test::RandomBytes(5000), ""},
    };
    for (const auto& row : cases) {
        test::CheckRow(row.first,
                       [&] { CHECK(Candidates(Automatic(Served("setup.ins", row.first))) == row.second); });
    }
    // One request for each row: even an INS file without use is not downloaded again.
    CHECK(RequestsFor("setup.ins") == std::size(cases));
}

TEST_CASE_FIXTURE(Server, "a waiter resumes once, on its own thread, and not at all once it has given up") {
    // The download makes no progress until this thread runs its messages.
    CProxyManager manager(Automatic(Served("slow.pac", Script("'PROXY a'"))));
    CThreadWrapper* network = test::StartRavlin().GetDefaultNetworkThread();
    // The four walkers cover the ways to wait: on this thread, on the network thread, given up
    // before the notification, and given up while it is on its way.
    CWalker here(manager), there(manager), early(manager), late(manager);

    CHECK(here.Next() == "pending");
    // A pending walk is not an exhausted one, so this must not restart it. Asking again below must
    // not add a second notification either, which the count of one at the end confirms.
    CHECK(here.RestartIfExhausted() == RV_ERROR_FOUND);
    CHECK(here.Next() == "pending");
    CHECK(early.Next() == "pending");
    early.walk.Reset();
    // This one gives up when its notification is already on the way.
    CHECK(late.Next() == "pending");
    // Relies on the order of waiting: "here" asked before "late", so its callback can reset "late"
    // before that one's turn.
    here.onResume = [&] { late.walk.Reset(); };

    CHECK(test::RunOn(network, [&] { return there.Next(); }) == "pending");

    REQUIRE(test::PumpUntil([&] { return here.resumed && there.resumed; }));
    // Asked on the network thread again, as the walk was begun there.
    CHECK(test::RunOn(network, [&] { return there.Next(); }) == "http a:80");
    // Gives a second notification, or one for a walk that was reset, the time to arrive before the
    // counts are read.
    test::PumpFor(100ms);
    CHECK(there.resumedOn == network->GetId());
    CHECK(here.resumedOn == GetCurrentThreadId());
    CHECK(here.resumed == 1);
    CHECK(early.resumed == 0);
    CHECK(late.resumed == 0);
}

TEST_CASE("a script that never returns gives no answer after its time, and holds up no other lookup") {
    test::StartRavlin();
    ProxySettings settings = Automatic(
        Local("loop.pac", Script("host == 'loop' ? (function () { while (true) {} })() : 'PROXY quick'")));
    settings.manual = "http=manual";
    CProxyManager manager(settings);
    // Loads the script first, so that the lookups below spend their time on running it and not on
    // fetching it.
    REQUIRE(CWalker(manager, "first").All() == "http quick:80, http manual:80");

    std::string looped;
    DWORD took = 0;
    const test::CThread other([&] {
        const DWORD start = GetTickCount();
        looped = CWalker(manager, "loop").All();
        took = GetTickCount() - start;
    });
    // Waits until the lookup for "loop" has begun, or the next one might finish before there was
    // anything to hold it up.
    REQUIRE(test::WaitUntil([] { return test::Contains(test::ReadLog(), "Reset,host=loop"); }));
    CHECK(CWalker(manager, "a").All() == "http quick:80, http manual:80");
    // The endless script must still be running at this point. Otherwise the quick answer would not
    // prove that the two ran side by side.
    CHECK_FALSE(other.HasEnded());

    REQUIRE(test::WaitUntil([&] { return other.HasEnded(); }));
    // The script contributes nothing after its time is up, and the walk goes on to the manual
    // list.
    CHECK(looped == "http manual:80");
    CHECK(took >= kPacScriptTimeLimitMs);
    CHECK(test::Contains(test::ReadLog(), "the script ran too long"));
}

TEST_CASE("a script that overruns its time, its memory or its answer is ended with all it holds, and not run "
          "again") {
    const struct {
        // One script for each limit. The second adds strings that double in length up to 65536
        // characters. The third doubles the eight characters of 'PROXY a;' until it has 2 << 20,
        // or 2,097,152, and returns them.
        const char *name, *body, *line;
    } scripts[] = {
        {"looping", "while (true) {}", "the script ran too long"},
        {"allocating",
         "var all = [], s = 'x'; while (true) { all.push(s + all.length); if (s.length < 65536) s += s; }",
         "the script took too much memory"},
        {"answering", "var s = 'PROXY a;'; while (s.length < 2 << 20) s += s; return s;",
         "the script answered too much"},
    };
    test::StartRavlin();
    const size_t threadsBefore = CountThreads();
    for (const auto& [name, body, line] : scripts) {
        CAPTURE(name);
        // The log is shared with what ran before, so the counts below look at the part written
        // from here on.
        const size_t logBefore = test::ReadLog().size();
        const size_t memoryBefore = GetCommittedMemory();
        ProxySettings settings = Automatic(Local(
            std::string(name) + ".pac", "function FindProxyForURL(url, host) { " + std::string(body) + " }"));
        settings.manual = "http=manual";
        CProxyManager manager(settings);
        const DWORD start = GetTickCount();
        // Fifty different hosts, so that each lookup is a question of its own. The first runs the
        // script, and the other 49 must be refused by what is known from it.
        for (int i = 0; i < 50; ++i)
            CHECK(CWalker(manager, "host" + std::to_string(i)).All() == "http manual:80");
        MESSAGE("50 lookups took ", GetTickCount() - start, " ms, the program grew by ",
                (static_cast<long long>(GetCommittedMemory()) - static_cast<long long>(memoryBefore)) >> 10,
                " KiB");

        const std::string log = test::ReadLog().substr(logBefore);
        CHECK(Count(log, "RunPacScript, the script") == 1);
        CHECK(Count(log, line) == 1);
        // One run and 49 refusals account for the 50 lookups.
        CHECK(Count(log, "the script overran before, and is not run") == 49);
        CHECK(test::CountProcesses(kPacEvaluatorFileName) == 0);
        // At most as many, since a thread that existed before may have ended in the meantime.
        CHECK(CountThreads() <= threadsBefore);
        CHECK(GetCommittedMemory() < memoryBefore + kPacScriptMemoryLimit);
        // The evaluator itself was held to its bound, which the system may not enforce.
        const size_t at = log.find("committed=", log.find(line));
        REQUIRE(at != std::string::npos);
        const size_t committed = std::stoull(log.substr(at + std::strlen("committed=")));
        // The overrun can be noticed only after it has happened, so half the limit is allowed on
        // top.
        CHECK(committed < kPacScriptMemoryLimit + kPacScriptMemoryLimit / 2);
        MESSAGE(log.substr(log.find("RunPacScript"),
                           log.find('\n', log.find("RunPacScript")) - log.find("RunPacScript")));
    }
}

TEST_CASE("each candidate of a long answer is logged once") {
    std::string answer;
    for (int i = 0; i < 1000; ++i)
        answer += "PROXY 10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":8080; ";
    test::StartRavlin();
    const size_t before = test::ReadLog().size();
    CProxyManager manager(Automatic(Local("long.pac", Script("'" + answer + "'"))));
    CWalker walker(manager);
    std::string first;
    // Stops at the first answer that isn't "pending", so the walk takes a single candidate.
    REQUIRE(test::PumpUntil([&] { return (first = walker.Next()) != "pending"; }));
    CHECK(first == "http 10.0.0.0:8080");
    const std::string log = test::ReadLog().substr(before);
    // Counted from 0, entry 63 is the 64th and the last one kept, and entry 64 must leave no
    // trace. Both were logged, or not, although the walk took just one candidate.
    CHECK(Count(log, "get a proxy, m_pos=PROXY 10.0.0.63:8080") == 1);
    CHECK(Count(log, "get a proxy, m_pos=PROXY 10.0.0.64:8080") == 0);
    CHECK(Count(log, "kept the first 64 entries of 1000") == 1);
    CHECK(log.size() < 300 * 1024);
}

TEST_CASE("a long answer costs no more than its length, and its first entries are the candidates") {
    std::string answer;
    // Makes an answer of about 255,000 characters, enough for work that grows with the square of
    // the length to show in the time.
    for (int i = 0; i < 14000; ++i)
        answer += "PROXY p" + std::to_string(i) + ":8080; ";
    const std::string script =
        "function FindProxyForURL(url, host) { return host == 'short' ? 'PROXY s' : '" + answer + "'; }";
    test::StartRavlin();
    const size_t logBefore = test::ReadLog().size();
    CProxyManager manager(Automatic(Local("long.pac", script)));
    // The heap settles within the first ten; from then on the program holds nothing more.
    constexpr int kSettled = 10;
    constexpr int kLookups = 15;
    size_t settled = 0;
    for (int i = 0; i < kLookups; ++i) {
        CAPTURE(i);
        // The reading is taken after ten lookups, so growth is measured over the last five alone.
        if (i == kSettled)
            settled = GetCommittedMemory();
        std::string shortAnswer;
        DWORD shortTook = 0;
        const DWORD start = GetTickCount();
        std::optional<test::CThread> other;
        // By the second turn the script is loaded, so the short lookup competes with the
        // evaluation of the long one and not with a download.
        if (i == 1) {
            other.emplace([&] {
                const DWORD shortStart = GetTickCount();
                shortAnswer = CWalker(manager, "short").All();
                shortTook = GetTickCount() - shortStart;
            });
        }
        const std::string all = CWalker(manager, "host" + std::to_string(i)).All();
        const DWORD took = GetTickCount() - start;
        MESSAGE("a lookup of 14,000 entries took ", took, " ms");
        CHECK(took < 3000);
        CHECK(StartsWith(all, "http p0:8080, http p1:8080, "));
        CHECK(EndsWith(all, ", http p63:8080"));
        // The separators number one less than the entries, hence the added one.
        CHECK(Count(all, ", ") + 1 == kMaxPacEntries);
        if (other) {
            REQUIRE(test::WaitUntil([&] { return other->HasEnded(); }));
            MESSAGE("a short lookup beside it took ", shortTook, " ms");
            CHECK(shortAnswer == "http s:80");
            CHECK(shortTook < 3000);
        }
    }
    // The sizes are unsigned. If the program has shrunk since, the minimum makes the difference
    // about zero instead of a huge number.
    const size_t grown = GetCommittedMemory() - std::min(settled, GetCommittedMemory());
    MESSAGE("the last ", kLookups - kSettled, " lookups grew the program by ", grown >> 10, " KiB");
    CHECK(grown < (2 << 20));
    // The short lookup has one entry and adds no such line, so the count equals the number of long
    // ones.
    CHECK(Count(test::ReadLog().substr(logBefore), "kept the first 64 entries of 14000") == kLookups);
}

TEST_CASE("an evaluator holds only its own pipes, whatever else the program has made inheritable") {
    static decltype(&GetProcAddress) s_realGetProcAddress;
    std::optional<test::CImportHook> noHandleLists;
    SUBCASE("with lists of the handles to inherit") {}
    SUBCASE("before Vista, without them") {
        // Hiding this one function makes the program take the path for systems without handle
        // lists.
        noHandleLists.emplace(
            nullptr, "GetProcAddress", s_realGetProcAddress,
            [](HMODULE aModule, LPCSTR aName) WINAPI -> FARPROC {
                // A name whose high word is zero is an ordinal and not a pointer, and comparing it
                // as a string would read an invalid address.
                if (HIWORD(aName) && std::strcmp(aName, "InitializeProcThreadAttributeList") == 0)
                    return nullptr;
                return s_realGetProcAddress(aModule, aName);
            });
    }
    test::StartRavlin();
    CProxyManager manager(Automatic(Local("slow.pac", Slow(3500, "'PROXY a'"))));
    // Has the script loaded before the sockets exist, so that the evaluator started below is the
    // one that could inherit them.
    REQUIRE(CWalker(manager, "first").All() == "http a:80");

    SOCKET listener = Listen(8011);
    REQUIRE(listener != INVALID_SOCKET);
    test::CRawListener peers(8012);
    auto connection = test::CRawConnection::To(8012);
    auto peer = peers.Accept();
    std::string answer;
    const test::CThread lookup([&] { answer = CWalker(manager, "slow").All(); });
    // The handles are passed on when the process is created, so closing them earlier would prove
    // nothing.
    REQUIRE(test::WaitUntil([] { return test::CountProcesses(kPacEvaluatorFileName) == 1; }));

    connection.Close();
    closesocket(listener);
    const DWORD closed = GetTickCount();
    // Returns when the last copy of the connection is closed. A copy in the evaluator would hold
    // it open until the script ends, some 3500 ms after its start, well beyond the 1500 allowed.
    peer.ReadToClose();
    const DWORD seen = GetTickCount() - closed;
    MESSAGE("the peer saw the close after ", seen, " ms");
    CHECK(seen < 1500);
    // Binding the port again succeeds when no copy of the old listener is left.
    listener = Listen(8011);
    CHECK(listener != INVALID_SOCKET);
    closesocket(listener);
    // The evaluator must have been alive during these checks, since its end would release whatever
    // it held.
    CHECK_FALSE(lookup.HasEnded());

    REQUIRE(test::WaitUntil([&] { return lookup.HasEnded(); }));
    CHECK(answer == "http a:80");
}

TEST_CASE_FIXTURE(Server,
                  "a lookup ends in time when its evaluator reads nothing, or its script is too big") {
    static decltype(&CreateProcessW) s_realCreateProcess;
    const struct {
        const char* name;
        size_t size;
        bool readsNothing;
        const char* line;
    } cases[] = {
        {"an evaluator that ends at once", 2 << 20, true, "the evaluator logged"},
        {"a script of 20 MiB", 20 << 20, false, "the script is too big to be loaded"},
    };
    for (const auto& row : cases) {
        CAPTURE(row.name);
        const size_t logBefore = test::ReadLog().size();
        ProxySettings settings =
            Automatic(Served("big.pac", "//" + std::string(row.size, 'x') + "\n" + Script("'PROXY a'")));
        settings.manual = "http=manual";
        CProxyManager manager(settings);
        // Loads the script with the real CreateProcessW, so that the hook affects the evaluation
        // below and not this one. A new walker is made for each try.
        REQUIRE(test::PumpUntil([&] { return CWalker(manager, "warm").Next() != "pending"; }));
        std::optional<test::CImportHook> hook;
        if (row.readsNothing) {
            hook.emplace(nullptr, "CreateProcessW", s_realCreateProcess,
                         [](LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES aProcessAttributes,
                            LPSECURITY_ATTRIBUTES aThreadAttributes, BOOL aInherit, DWORD aFlags,
                            LPVOID aEnvironment, LPCWSTR aDirectory, LPSTARTUPINFOW aStartup,
                            LPPROCESS_INFORMATION aProcess) WINAPI -> BOOL {
                             // An array and not a literal, because CreateProcessW may write to the
                             // command line it is given. The command exits without reading the
                             // script from its pipe.
                             wchar_t commandLine[] = L"cmd /c exit";
                             return s_realCreateProcess(L"C:\\windows\\system32\\cmd.exe", commandLine,
                                                        aProcessAttributes, aThreadAttributes, aInherit,
                                                        aFlags, aEnvironment, aDirectory, aStartup, aProcess);
                         });
        }
        std::string answer;
        test::CThread lookup([&] { answer = CWalker(manager, "a").All(); });
        const bool ended = test::WaitUntil([&] { return lookup.HasEnded(); }, 10s);
        // A thread that is stuck still refers to the answer and the manager of this scope, so it
        // must not outlive them.
        if (!ended)
            lookup.Kill();
        CHECK(ended);
        // Both rows end as a script that can't be loaded does: its server is taken for the proxy,
        // then a direct connection, then the manual list.
        CHECK(answer == "http 127.0.0.1:80, direct, http manual:80");
        CHECK(test::CountProcesses(kPacEvaluatorFileName) == 0);
        if (!row.readsNothing)
            CHECK(test::Contains(test::ReadLog().substr(logBefore), row.line));
    }
}

TEST_CASE("an evaluator that is slow to start costs its script nothing") {
    static decltype(&CreateProcessW) s_realCreateProcess;
    static decltype(&ResumeThread) s_realResumeThread;
    static HANDLE s_evaluator;
    static bool s_delayed;
    // Statics outlive a run, so both are set again before the hooks are installed.
    s_evaluator = nullptr;
    s_delayed = false;
    test::StartRavlin();
    const test::CImportHook creation(
        nullptr, "CreateProcessW", s_realCreateProcess,
        [](LPCWSTR aPath, LPWSTR aCommandLine, LPSECURITY_ATTRIBUTES aProcessAttributes,
           LPSECURITY_ATTRIBUTES aThreadAttributes, BOOL aInherit, DWORD aFlags, LPVOID aEnvironment,
           LPCWSTR aDirectory, LPSTARTUPINFOW aStartup, LPPROCESS_INFORMATION aProcess) WINAPI -> BOOL {
            const BOOL made =
                s_realCreateProcess(aPath, aCommandLine, aProcessAttributes, aThreadAttributes, aInherit,
                                    aFlags, aEnvironment, aDirectory, aStartup, aProcess);
            // Remembers the main thread of the first process made, so that one start alone is
            // delayed.
            if (made && !s_evaluator)
                s_evaluator = aProcess->hThread;
            return made;
        });
    const test::CImportHook resumption(nullptr, "ResumeThread", s_realResumeThread,
                                       [](HANDLE aThread) WINAPI -> DWORD {
                                           // exchange lets the first resumption through to the
                                           // delay and sends later ones to the real function. This
                                           // also covers a later process whose thread happens to
                                           // get the same handle value.
                                           if (aThread != s_evaluator || std::exchange(s_delayed, true))
                                               return s_realResumeThread(aThread);
                                           // As a busy machine, or a virus scanner's first look at a new
                                           // program, may hold it up.
                                           HANDLE copy = nullptr;
                                           // The caller may close its own handle before the six
                                           // seconds are over. The delaying thread therefore works
                                           // on a copy, which it closes itself.
                                           DuplicateHandle(GetCurrentProcess(), aThread, GetCurrentProcess(),
                                                           &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
                                           CloseHandle(CreateThread(
                                               nullptr, 0,
                                               [](void* aCopy) WINAPI -> DWORD {
                                                   Sleep(6000);
                                                   s_realResumeThread(aCopy);
                                                   CloseHandle(aCopy);
                                                   return 0;
                                               },
                                               copy, 0, nullptr));
                                           // The earlier suspend count, as the real function
                                           // reports it for a thread suspended once. The caller
                                           // thus takes the evaluator for running.
                                           return 1;
                                       });
    CProxyManager manager(Automatic(Local("started.pac", Script("'PROXY a'"))));
    CHECK(CWalker(manager, "first").All() == "http a:80");
    // Shows that the delay really took place, or the right answer would prove nothing.
    CHECK(s_delayed);
    // A script that overran is not run again, so a second answer shows that the slow start was not
    // held against it.
    CHECK(CWalker(manager, "second").All() == "http a:80");
}

TEST_CASE("at most two scripts run at once, and those that wait their turn lose nothing") {
    // About 54 MiB for each evaluator.
    const std::string script = "function FindProxyForURL(url, host) { var held = [], s = 'x'; "
                               "while (s.length < 65536) s += s; while (held.length < 390) held.push((s + "
                               "held.length).toUpperCase()); return 'PROXY a'; }";
    test::StartRavlin();
    CProxyManager manager(Automatic(Local("holding.pac", script)));
    REQUIRE(CWalker(manager, "first").All() == "http a:80");
    // Sized in advance: each thread writes to its own element, and growing the vector would move
    // them.
    std::vector<std::string> answers(12);
    std::vector<std::unique_ptr<test::CThread>> lookups;
    for (size_t i = 0; i < answers.size(); ++i) {
        lookups.push_back(std::make_unique<test::CThread>(
            [&, i] { answers[i] = CWalker(manager, "host" + std::to_string(i)).All(); }));
    }
    size_t peak = 0;
    REQUIRE(test::WaitUntil([&] {
        // The memory is sampled while the test polls for the lookups to end, so the peak is the
        // highest value seen and may miss a short one.
        peak = std::max(peak, GetEvaluatorsMemory());
        return std::all_of(lookups.begin(), lookups.end(),
                           [](const auto& aLookup) { return aLookup->HasEnded(); });
    }));
    MESSAGE("the evaluators committed at most ", peak >> 20, " MiB together");
    // Two evaluators of about 54 MiB make 108 and fit below 140, while three would make 162.
    CHECK(peak < 140u << 20);
    // Shows that the samples caught evaluators holding their strings. A peak near zero would pass
    // the upper bound without saying anything.
    CHECK(peak > 50u << 20);
    for (const std::string& answer : answers)
        CHECK(answer == "http a:80");
}
