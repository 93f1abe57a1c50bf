/*
 * Runs tunnels whose proxies are chosen by a script that the test serves itself, and checks the
 * fallback between proxies, passwords, refusals and replies that arrive in pieces. The script is
 * loaded once per process, so the destination's last number selects the scenario. The first case
 * has to run before the others, because it starts tunnels while the download is held up. The rest
 * share a fixture that keeps squid, danted and the greeter running.
 */
#include "tests/Ravlin/proxy/browserfixtures.h"
#include "tests/Ravlin/tunnel/scriptedproxy.h"
#include "tests/support/endpoint.h"
#include "tests/support/host.h"
#include "tests/support/promptuser.h"
#include "tests/support/rawsocket.h"

using namespace std::string_literals;
using test::CheckEcho;
using test::Contains;
using test::Destination;

namespace {

// The proxy settings are read once, so one script gives each destination its own proxies. Squid is on 3128
// and 3129, danted on 1080, tinyproxy on 8888 and 8889, and the test plays those on 4000 and 4001. Nothing
// listens on 1 and 2.
const std::string kScript = R"(function FindProxyForURL(url, host) {
    return {
        "127.0.0.10": "PROXY 127.0.0.1:3128",
        "127.0.0.11": "SOCKS localhost:1080",
        "127.0.0.12": "PROXY 127.0.0.1:1; SOCKS 127.0.0.1:2; PROXY nowhere.invalid:3; PROXY 127.0.0.1:3128",
        "127.0.0.13": "PROXY 127.0.0.1:3129",
        "127.0.0.14": "PROXY 127.0.0.1:1; SOCKS 127.0.0.1:2",
        "127.0.0.15": "DIRECT",
        "127.0.0.16": "PROXY 127.0.0.1:4000; PROXY 127.0.0.1:3128",
        "127.0.0.17": "SOCKS 127.0.0.1:4001; PROXY 127.0.0.1:3128",
        "127.0.0.19": "PROXY 127.0.0.1:8888",
        "127.0.0.20": "PROXY 127.0.0.1:8889",
        "named.test": "SOCKS localhost:1080"
    }[host] || "PROXY 127.0.0.1:1";
})";

// Runs once. The first lookup of the process starts the download, which is held up while aMeanwhile runs.
void Configure(const std::function<void()>& aMeanwhile = {}) {
    // The flag is set before the work starts, so whichever caller comes first does the set-up, and
    // a callback passed by a later caller is not run.
    static bool s_isDone = false;
    if (std::exchange(s_isDone, true))
        return;
    test::AddHostName("named.test");
    test::SetInternetSetting("AutoConfigURL", "http://127.0.0.1:8000/proxy.pac");
    // The listener has to exist before the connection below, whose proxy lookup makes the client
    // fetch the script from port 8000.
    test::CRawListener scriptServer(8000);
    test::CEndpoint direct(CONN_TYPE_PROXY);
    REQUIRE(direct.Connect(Destination(15)) == RV_OK);
    auto download = scriptServer.Accept();
    download.ReadHead();
    // The request has been read but not answered here, so tunnels that the callback starts can't
    // know their proxies yet.
    if (aMeanwhile)
        aMeanwhile();
    // The answer gives no length, so in HTTP/1.0 the close that follows is what marks the end of
    // the script.
    download.Send("HTTP/1.0 200 OK\r\n\r\n" + kScript);
    download.Close();
    CHECK(direct.AwaitResult() == RV_ERROR_NETWORK_NO_PROXY);
}

struct Network {
    Network() {
        Configure();
        // As statics these servers start with the first case that uses the fixture and serve all
        // later ones. Starting them per case would mean binding the same ports again.
        static const test::CPeer squid("squid.sh 3128", 3128);
        static const test::CPeer danted("danted.sh 1080", 1080);
        static const test::CPeer greeter("socat TCP-LISTEN:9000,fork,reuseaddr 'SYSTEM:printf hello; cat'",
                                         9000);
    }
};

} // namespace

// Only the first tunnels of a process can find the script still on its way.
TEST_CASE("tunnels wait for the script, and go on from their own threads unless they were cancelled") {
    test::CRawListener proxy(4000);
    const auto threads = test::NetworkThreads();
    // The first two endpoints are bound to different network threads, so that a tunnel resumed on
    // the thread that finished the download would be noticed below.
    test::CEndpoint first(CONN_TYPE_PROXY, threads[0]), second(CONN_TYPE_PROXY, threads[1]);
    test::CEndpoint cancelled(CONN_TYPE_PROXY);
    Configure([&] {
        for (test::CEndpoint* endpoint : {&first, &second, &cancelled})
            REQUIRE(endpoint->Connect(Destination(16)) == RV_OK);
        // The stop comes before the script is released, while this tunnel is still waiting for it.
        cancelled.Stop();
    });

    // The order in which the two tunnels arrive doesn't matter, as both get the same answer.
    test::CRawConnection tunnels[] = {proxy.Accept(), proxy.Accept()};
    for (auto& tunnel : tunnels) {
        tunnel.ReadHead();
        tunnel.Send("HTTP/1.1 200 OK\r\n\r\n");
    }
    CHECK(first.AwaitConnection().thread == threads[0]);
    CHECK(second.AwaitConnection().thread == threads[1]);
    // The cancelled tunnel had the same destination and so the same proxy. A third caller here
    // would mean that it went on after its stop.
    CHECK_FALSE(proxy.HasCaller());
}

TEST_CASE_FIXTURE(Network, "data passes through squid and danted, behind proxies that can't be reached too") {
    // This address has a name and no number, so the script is asked about the name and must find
    // its own entry for it.
    CNetAddress named(nullptr, 9000);
    named.SetHostName("named.test");
    // Destination 12 has three proxies that can't be reached before squid. It comes twice, so that
    // the second tunnel runs after those failures have already been met.
    for (const CNetAddress& peer :
         {Destination(10), Destination(11), Destination(12), Destination(12), named}) {
        CAPTURE(peer.GetHostPortString());
        test::CEndpoint endpoint(CONN_TYPE_PROXY);
        REQUIRE(endpoint.Connect(peer) == RV_OK);
        CheckEcho(endpoint);
        CNetAddress reported;
        // The transport has to report the destination as its peer, not the proxy that the socket
        // is really connected to.
        endpoint.AwaitConnection().transport->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &reported);
        CHECK(reported.GetHostPortString() == peer.GetHostPortString());
    }
}

TEST_CASE_FIXTURE(Network, "a tunnel asks for the proxy's password, and a cancelled prompt ends it") {
    const test::CPeer squid("squid.sh 3129 digest", 3129);
    test::CPromptUser user;
    // The prompts use these answers in order: the first tunnel gets the cancel, the second the
    // password. So the first has to end before the second connects.
    user.actions = {user.Cancels, user.Types("alice", "secret")};
    test::CEndpoint refused(CONN_TYPE_PROXY), accepted(CONN_TYPE_PROXY);
    REQUIRE(refused.Connect(Destination(13)) == RV_OK);
    CHECK(refused.AwaitResult() == RV_ERROR_NETWORK_PROXY_REFUSED);
    REQUIRE(accepted.Connect(Destination(13)) == RV_OK);
    CheckEcho(accepted);
}

TEST_CASE_FIXTURE(Network, "data passes through tinyproxy's tunnels, with and without its password") {
    const test::CPeer open("tinyproxy.sh 8888", 8888);
    const test::CPeer guarded("tinyproxy.sh 8889 alice secret", 8889);
    test::CPromptUser user;
    // The guess is wrong, so the guarded proxy on 8889 must lead to a second prompt, which gets
    // the right password.
    user.actions = {user.Types("alice", "guess"), user.Types("alice", "secret")};
    for (const int host : {19, 20}) {
        test::CEndpoint endpoint(CONN_TYPE_PROXY);
        REQUIRE(endpoint.Connect(Destination(host)) == RV_OK);
        CheckEcho(endpoint);
    }
    CHECK(user.actions.empty());
    CHECK(Contains(user.seen, "[127.0.0.1:8889|"));
}

TEST_CASE_FIXTURE(Network, "without a working proxy a tunnel fails, and detection goes the direct way") {
    // Destination 14 lists two ports where nothing listens, and 15 lists no proxy. The greeter
    // itself can be reached in both cases, which is why detection still gets its echo.
    for (const auto& [host, result] :
         {std::pair(14, RV_ERROR_NETWORK_SOCKET_ERROR), std::pair(15, RV_ERROR_NETWORK_CONNECT_ERROR)}) {
        test::CEndpoint tunnel(CONN_TYPE_PROXY), detection(CONN_TYPE_DETECT);
        REQUIRE(tunnel.Connect(Destination(host)) == RV_OK);
        CHECK(tunnel.AwaitResult() == result);
        REQUIRE(detection.Connect(Destination(host)) == RV_OK);
        CheckEcho(detection);
    }
}

TEST_CASE_FIXTURE(Network, "TP runs over detection, through the proxy or past it") {
    const test::CFirewallRule onlySquid("ip saddr != 127.0.0.2 ip daddr 127.0.0.10 tcp dport 9001 reject");
    for (const int host : {10, 15}) {
        test::CEndpoint server(CONN_TYPE_TCP_TP), client(0x10021);
        // Listen fills in the acceptor, so it must succeed before StartListen can be called on it.
        REQUIRE(CTPMgr::Instance()->Listen(CONN_TYPE_TCP_TP, server.acceptor.Receive()) == RV_OK);
        REQUIRE(server.acceptor->StartListen(&server, Destination(host, 9001)) == RV_OK);
        REQUIRE(client.Connect(Destination(host, 9001)) == RV_OK);
        CHECK(client.AwaitConnection().Send("ping") == RV_OK);
        CHECK(server.AwaitConnection().AwaitReceived(4) == "ping");
    }
}

TEST_CASE_FIXTURE(Network, "a reply may be cut anywhere, and what follows it is the destination's") {
    // The HTTP reply has 19 bytes and ends with its blank line, the SOCKS 4 reply has a fixed 8.
    // That makes 27 cuts, counting the ones that send nothing first.
    test::CheckCutReplies({{16, 4000, "HTTP/1.1 200 OK\r\n\r\n"}, {17, 4001, "\0\x5a\0\0\0\0\0\0"s}});
}

TEST_CASE_FIXTURE(Network, "a proxy's refusal is final, though another proxy would do") {
    // The script names squid as the second choice for both 16 and 17, and squid is running. A
    // tunnel that moved on to it would succeed instead of giving these results.
    const std::pair<test::Exchange, int> cases[] = {
        {{16, 4000, "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"}, RV_ERROR_NETWORK_PROXY_REFUSED},
        {{16, 4000, "HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n"}, RV_ERROR_FAILURE},
        {{17, 4001, "\0\x5b\0\0\0\0\0\0"s}, RV_ERROR_NETWORK_SOCKET_ERROR},
    };
    for (const auto& [exchange, result] : cases)
        test::CheckRefusal(exchange, result);
}
