#include "tests/Ravlin/proxy/browserfixtures.h"
#include "tests/support/host.h"

#include "Ravlin/proxy/pacwire.h"
#include "Tesmor/handle.h"
#include "Tesmor/text.h"

namespace {

const std::string kUrl = "http://127.0.0.1:8000/origin";
const std::string kFiles = "http://127.0.0.1/";
const std::string kThroughSquid = "[200 127.0.0.2]";
const std::string kSquidScript = "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:3128'; }";

std::string Fetch(const std::string& aArguments = kUrl) {
    return test::RunOnHost("rm -f proxyfetch_*.vtx; $WINE ./proxyfetch.exe " + aArguments);
}

// The ports that the last run connected to, apart from that of the configuration files.
std::string PortsTried() {
    return test::RunOnHost(
        R"(sed -n 's/.*CHttpClient::Connect_i, addr=.*:\([0-9]*\)].*/\1/p' proxyfetch_*.vtx |
                              grep -vx 80 | tr '\n' ' ')");
}

void UseScript(const std::string& aAnswer) {
    test::WriteFile("www/answer.pac", "function FindProxyForURL(url, host) { return '" + aAnswer + "'; }");
    test::SetInternetSetting("AutoConfigURL", kFiles + "answer.pac");
}

// The origin answers with the address that the request came from, and only squid's may reach it.
struct Peers {
    test::CPeer origin{"nginx.sh 8000 www 'location = /origin { return 200 $remote_addr; }'", 8000};
    test::CPeer files{"nginx.sh 80 www", 80};
    test::CPeer squid{"squid.sh 3128", 3128};
};

struct OpenNetwork {
    OpenNetwork() {
        static const Peers peers;
        test::ResetBrowsers();
        test::WriteFile("www/wpad.dat", kSquidScript);
    }
};

struct BlockedNetwork : OpenNetwork {
    test::CFirewallRule noDirectWay{"ip saddr 127.0.0.1 tcp dport 8000 reject with tcp reset"};
};

} // namespace

TEST_CASE_FIXTURE(BlockedNetwork, "a request falls back to the proxy that each kind of source names") {
    const std::string manualPrefs =
        test::MakePrefs({{"type", "1"}, {"http", "\"127.0.0.1\""}, {"http_port", "3128"}});
    SUBCASE("Internet Settings") {
        test::SetManualProxy("localhost:3128");
    }
    SUBCASE("a PAC URL") {
        UseScript("PROXY 127.0.0.1:3128");
    }
    SUBCASE("WPAD as Internet Explorer detected it") {
        test::SetConnectionSettings(test::MakeConnectionSettings(9, kFiles + "wpad.dat"));
    }
    SUBCASE("WPAD by its well-known name") {
        test::AddHostName("wpad");
        test::InstallProfile(BROWSER_FIREFOX, test::MakePrefs({{"type", "4"}}));
    }
    SUBCASE("an INS file") {
        test::WriteFile("www/corp.ins",
                        "[URL]\r\nAutoConfig=1\r\nAutoConfigJSURL=" + kFiles + "wpad.dat\r\n");
        test::SetInternetSetting("AutoConfigURL", kFiles + "corp.ins");
    }
    SUBCASE("a Firefox profile") {
        test::InstallProfile(BROWSER_FIREFOX, manualPrefs);
    }
    SUBCASE("the registry file of Netscape 6") {
        test::InstallProfile(BROWSER_NETSCAPE6, manualPrefs);
    }
    SUBCASE("the registry file of Netscape 4") {
        test::InstallProfile(BROWSER_NETSCAPE4, manualPrefs);
    }
    CHECK(Fetch() == kThroughSquid);
}

TEST_CASE_FIXTURE(OpenNetwork, "the proxy is used only when the direct way fails or stays silent") {
    test::SetManualProxy("127.0.0.1:3128");
    CHECK(Fetch() == "[200 127.0.0.1]");
    const test::CFirewallRule silence("ip saddr 127.0.0.1 tcp dport 8000 drop");
    CHECK(Fetch() == kThroughSquid);
}

TEST_CASE_FIXTURE(BlockedNetwork, "each request tries the candidates once, in order, until one works") {
    std::string outcome = kThroughSquid;
    std::string ports;
    SUBCASE("no proxy at all") {
        outcome = "[error 10001]";
        ports = "8000 ";
    }
    SUBCASE("a script whose first proxy is dead") {
        UseScript("PROXY 127.0.0.1:1; PROXY 127.0.0.1:3128; PROXY 127.0.0.1:2");
        ports = "8000 1 3128 ";
    }
    SUBCASE("a list whose second entry alone works") {
        test::SetManualProxy("socks=127.0.0.1:2;http=127.0.0.1:3128;https=127.0.0.1:1");
        ports = "8000 1 3128 ";
    }
    SUBCASE("nothing works") {
        UseScript("PROXY 127.0.0.1:1; DIRECT; PROXY 127.0.0.1:2; PROXY 127.0.0.1:1");
        test::SetManualProxy("https=127.0.0.1:2;http=127.0.0.1:3");
        outcome = "[error 10011]";
        // The list's HTTPS proxy on 2 is not the script's HTTP proxy there.
        ports = "8000 1 8000 2 2 3 ";
    }
    CHECK(Fetch(kUrl + " " + kUrl) == outcome + outcome);
    CHECK(PortsTried() == ports + ports);
}

TEST_CASE_FIXTURE(BlockedNetwork, "a proxy that refuses the request is not replaced") {
    const test::CPeer strict("squid.sh 3129 none '' '' 'http_access deny all'", 3129);
    UseScript("PROXY 127.0.0.1:3129; PROXY 127.0.0.1:3128");
    CHECK(Fetch() == "[403]");
    CHECK(PortsTried() == "8000 3129 ");
}

TEST_CASE_FIXTURE(BlockedNetwork, "a script's download may fail while the manager is made, or outlast it") {
    test::SetManualProxy("127.0.0.1:3128");
    test::SetInternetSetting("AutoConfigURL", "https://127.0.0.1/wpad.dat");
    CHECK(Fetch() == kThroughSquid);

    const test::CFirewallRule silence("tcp dport 80 drop");
    UseScript("DIRECT");
    for (const std::string thread : {"main", "network"}) {
        CAPTURE(thread);
        Fetch("--abandon " + thread + " " + kUrl);
        CHECK(test::RunOnHost("grep -hE 'Assert failed|thread not match' proxyfetch_*.vtx || true") == "");
    }
}

TEST_CASE_FIXTURE(BlockedNetwork,
                  "a program that ends in the middle of a lookup leaves no evaluator behind") {
    test::WriteFile("www/loop.pac", "function FindProxyForURL(url, host) { while (true) {} }");
    test::SetInternetSetting("AutoConfigURL", kFiles + "loop.pac");
    test::RunOnHost("rm -f proxyfetch_*.vtx");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::wstring commandLine = L"proxyfetch.exe " + AnsiToWide(kUrl);
    REQUIRE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &started));
    const CKernelHandle program(started.hProcess);
    const CKernelHandle thread(started.hThread);
    // An evaluator whose program is gone before its script starts ends by itself.
    REQUIRE(test::WaitUntil([] {
        return test::RunOnHost("grep -c 'the evaluator started the script' proxyfetch_*.vtx || true") ==
               "1\n";
    }));
    REQUIRE(test::CountProcesses(kPacEvaluatorFileName) == 1);
    TerminateProcess(program.Get(), 1);
    CHECK(test::WaitUntil([] { return test::CountProcesses(kPacEvaluatorFileName) == 0; }, 5s));
}
