#include "tests/Ravlin/proxy/browserfixtures.h"
#include "tests/support/endpoint.h"
#include "tests/support/host.h"
#include "tests/support/promptuser.h"
#include "tests/support/rawsocket.h"

using namespace std::string_literals;
using test::Contains;

namespace {

// The proxy settings are read once, so one script gives each destination its own proxies. Squid is on 3128
// and 3129, danted on 1080, and the test plays those on 4000 and 4001. Nothing listens on 1 and 2.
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
        "named.test": "SOCKS localhost:1080"
    }[host] || "PROXY 127.0.0.1:1";
})";

CNetAddress Destination(int aHost, WORD aPort = 9000) {
    return CNetAddress(("127.0.0." + std::to_string(aHost)).c_str(), aPort);
}

// SOCKS 5 can only be named in the manual list. It gets its turn behind a script's dead proxies.
constexpr int kViaSocks5 = 18;

// Runs once. The first lookup of the process starts the download, which is held up while aMeanwhile runs.
void Configure(const std::function<void()>& aMeanwhile = {}) {
    static bool s_isDone = false;
    if (std::exchange(s_isDone, true))
        return;
    test::AddHostName("named.test");
    test::SetInternetSetting("AutoConfigURL", "http://127.0.0.1:8000/proxy.pac");
    test::SetManualProxy("socks5=127.0.0.1:1081");
    test::CRawListener scriptServer(8000);
    test::CEndpoint direct(CONN_TYPE_PROXY);
    REQUIRE(direct.Connect(Destination(15)) == RV_OK);
    auto download = scriptServer.Accept();
    download.ReadHead();
    if (aMeanwhile)
        aMeanwhile();
    download.Send("HTTP/1.0 200 OK\r\n\r\n" + kScript);
    download.Close();
    CHECK(direct.AwaitResult() == RV_ERROR_NETWORK_NO_PROXY);
}

struct Network {
    Network() {
        Configure();
        static const test::CPeer squid("squid.sh 3128", 3128);
        static const test::CPeer danted("danted.sh 1080", 1080);
        static const test::CPeer greeter("socat TCP-LISTEN:9000,fork,reuseaddr 'SYSTEM:printf hello; cat'",
                                         9000);
    }
};

void CheckEcho(test::CEndpoint& aEndpoint) {
    test::CConnection& connection = aEndpoint.AwaitConnection();
    const std::string expected = "hello" + test::RandomBytes(300000);
    connection.Stream(expected.substr(5));
    CHECK((connection.AwaitReceived(expected.size()) == expected));
    CHECK(connection.strayCallbacks == 0);
}

// One exchange with a proxy that the test plays, up to the point where the proxy answers.
struct Exchange {
    int host;
    int port;
    std::string reply;
};

test::CRawConnection AwaitRequest(test::CRawListener& aListener, const Exchange& aExchange) {
    test::CRawConnection proxy = aListener.Accept();
    if (aExchange.port == 4000) {
        CHECK(Contains(proxy.ReadHead(), "CONNECT 127.0.0.16:9000 HTTP/1.1\r\n"));
    } else if (aExchange.port == 4001) {
        CHECK(proxy.Read(12) == "\4\1\x23\x28\x7f\0\0\x11zpw\0"s);
    } else {
        CHECK(proxy.Read(3) == "\5\1\0"s);
        proxy.Send("\5");
        test::PumpFor(20ms);
        proxy.Send("\0"s);
        CHECK(proxy.Read(10) == "\5\1\0\1\x7f\0\0\x12\x23\x28"s);
    }
    return proxy;
}

} // namespace

// Only the first tunnels of a process can find the script still on its way.
TEST_CASE("tunnels wait for the script, and go on from their own threads unless they were cancelled") {
    test::CRawListener proxy(4000);
    const auto threads = test::NetworkThreads();
    test::CEndpoint first(CONN_TYPE_PROXY, threads[0]), second(CONN_TYPE_PROXY, threads[1]);
    test::CEndpoint cancelled(CONN_TYPE_PROXY);
    Configure([&] {
        for (test::CEndpoint* endpoint : {&first, &second, &cancelled})
            REQUIRE(endpoint->Connect(Destination(16)) == RV_OK);
        cancelled.Stop();
    });

    test::CRawConnection tunnels[] = {proxy.Accept(), proxy.Accept()};
    for (auto& tunnel : tunnels) {
        tunnel.ReadHead();
        tunnel.Send("HTTP/1.1 200 OK\r\n\r\n");
    }
    CHECK(first.AwaitConnection().thread == threads[0]);
    CHECK(second.AwaitConnection().thread == threads[1]);
    CHECK_FALSE(proxy.HasCaller());
}

TEST_CASE_FIXTURE(Network, "data passes through squid and danted, behind proxies that can't be reached too") {
    const test::CPeer socks5("danted.sh 1081", 1081);
    CNetAddress named(nullptr, 9000);
    named.SetHostName("named.test");
    for (const CNetAddress& peer : {Destination(10), Destination(11), Destination(12), Destination(12),
                                    Destination(kViaSocks5), named}) {
        CAPTURE(peer.GetHostPortString());
        test::CEndpoint endpoint(CONN_TYPE_PROXY);
        REQUIRE(endpoint.Connect(peer) == RV_OK);
        CheckEcho(endpoint);
        CNetAddress reported;
        endpoint.AwaitConnection().transport->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &reported);
        CHECK(reported.GetHostPortString() == peer.GetHostPortString());
    }
}

TEST_CASE_FIXTURE(Network, "a tunnel asks for the proxy's password, and a cancelled prompt ends it") {
    const test::CPeer squid("squid.sh 3129 digest", 3129);
    test::CPromptUser user;
    user.actions = {user.Cancels, user.Types("alice", "secret")};
    test::CEndpoint refused(CONN_TYPE_PROXY), accepted(CONN_TYPE_PROXY);
    REQUIRE(refused.Connect(Destination(13)) == RV_OK);
    CHECK(refused.AwaitResult() == RV_ERROR_NETWORK_PROXY_REFUSED);
    REQUIRE(accepted.Connect(Destination(13)) == RV_OK);
    CheckEcho(accepted);
}

TEST_CASE_FIXTURE(Network, "without a working proxy a tunnel fails, and detection goes the direct way") {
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
        REQUIRE(CTPMgr::Instance()->Listen(CONN_TYPE_TCP_TP, server.acceptor.Receive()) == RV_OK);
        REQUIRE(server.acceptor->StartListen(&server, Destination(host, 9001)) == RV_OK);
        REQUIRE(client.Connect(Destination(host, 9001)) == RV_OK);
        CHECK(client.AwaitConnection().Send("ping") == RV_OK);
        CHECK(server.AwaitConnection().AwaitReceived(4) == "ping");
    }
}

TEST_CASE_FIXTURE(Network, "a reply may be cut anywhere, and what follows it is the destination's") {
    const Exchange exchanges[] = {
        {16, 4000, "HTTP/1.1 200 OK\r\n\r\n"},
        {17, 4001, "\0\x5a\0\0\0\0\0\0"s},
        {kViaSocks5, 1081, "\5\0\0\1ipv4\0\1"s},
        {kViaSocks5, 1081, "\5\0\0\3\2xy\0\1"s},
        {kViaSocks5, 1081, "\5\0\0\4sixteen bytes...\0\1"s},
    };
    for (const Exchange& exchange : exchanges) {
        test::CRawListener listener(exchange.port);
        for (size_t cut = 0; cut < exchange.reply.size(); ++cut) {
            CAPTURE(exchange.reply.size());
            CAPTURE(cut);
            test::CEndpoint endpoint(CONN_TYPE_PROXY);
            REQUIRE(endpoint.Connect(Destination(exchange.host)) == RV_OK);
            auto proxy = AwaitRequest(listener, exchange);
            proxy.Send(exchange.reply.substr(0, cut));
            test::PumpFor(20ms);

            // With the network thread held, a close is there before the reply is read.
            const bool closesAtOnce = cut % 2;
            const CKernelHandle go(CreateEventA(nullptr, FALSE, FALSE, nullptr));
            PostCall(test::StartRavlin().GetDefaultNetworkThread(),
                     [event = go.Get()] { WaitForSingleObject(event, INFINITE); });
            proxy.Send(exchange.reply.substr(cut) + "first");
            if (closesAtOnce)
                proxy.Close();
            SetEvent(go.Get());
            test::RunOnNetworkThread([] {});

            REQUIRE(endpoint.AwaitConnection().AwaitReceived(5) == "first");
            proxy.Close();
            CHECK(endpoint.AwaitConnection().AwaitDisconnect() == RV_ERROR_NETWORK_SOCKET_ERROR);
        }
    }
}

TEST_CASE_FIXTURE(Network, "a proxy's refusal is final, though another proxy would do") {
    const std::pair<Exchange, int> cases[] = {
        {{16, 4000, "HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"}, RV_ERROR_NETWORK_PROXY_REFUSED},
        {{16, 4000, "HTTP/1.1 404 No\r\nContent-Length: 0\r\n\r\n"}, RV_ERROR_FAILURE},
        {{17, 4001, "\0\x5b\0\0\0\0\0\0"s}, RV_ERROR_NETWORK_SOCKET_ERROR},
        {{kViaSocks5, 1081, "\5\5"}, RV_ERROR_NETWORK_SOCKET_ERROR},
        {{kViaSocks5, 1081, "\5\0\0\2what\0\1"s}, RV_ERROR_NETWORK_SOCKET_ERROR},
    };
    for (const auto& [exchange, result] : cases) {
        test::CRawListener listener(exchange.port);
        test::CEndpoint endpoint(CONN_TYPE_PROXY);
        REQUIRE(endpoint.Connect(Destination(exchange.host)) == RV_OK);
        auto proxy = AwaitRequest(listener, exchange);
        proxy.Send(exchange.reply);
        CHECK(endpoint.AwaitResult() == result);
        CHECK(proxy.ReadToClose() == "");
    }
}
