#pragma once

#include "tests/support/endpoint.h"
#include "tests/support/ravlin.h"
#include "tests/support/rawsocket.h"

#include <string>
#include <vector>

// Tunnels through proxies that the test plays, and through real ones.
namespace test {

using namespace std::string_literals;

inline CNetAddress Destination(int aHost, WORD aPort = 9000) {
    return CNetAddress(("127.0.0." + std::to_string(aHost)).c_str(), aPort);
}

// The destination on port 9000 greets with "hello" and then echoes.
inline void CheckEcho(CEndpoint& aEndpoint) {
    CConnection& connection = aEndpoint.AwaitConnection();
    const std::string expected = "hello" + RandomBytes(300000);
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

inline CRawConnection AwaitRequest(CRawListener& aListener, const Exchange& aExchange) {
    CRawConnection proxy = aListener.Accept();
    if (aExchange.port == 4000) {
        CHECK(Contains(proxy.ReadHead(), "CONNECT 127.0.0.16:9000 HTTP/1.1\r\n"));
    } else if (aExchange.port == 4001) {
        CHECK(proxy.Read(12) == "\4\1\x23\x28\x7f\0\0\x11zpw\0"s);
    } else {
        CHECK(proxy.Read(3) == "\5\1\0"s);
        proxy.Send("\5");
        PumpFor(20ms);
        proxy.Send("\0"s);
        CHECK(proxy.Read(10) == "\5\1\0\1\x7f\0\0"s + char(aExchange.host) + "\x23\x28");
    }
    return proxy;
}

// The reply of each exchange cut at each place, and the close of the proxy before or after the rest is read.
inline void CheckCutReplies(const std::vector<Exchange>& aExchanges) {
    for (const Exchange& exchange : aExchanges) {
        CRawListener listener(exchange.port);
        for (size_t cut = 0; cut < exchange.reply.size(); ++cut) {
            CAPTURE(exchange.reply.size());
            CAPTURE(cut);
            CEndpoint endpoint(CONN_TYPE_PROXY);
            REQUIRE(endpoint.Connect(Destination(exchange.host)) == RV_OK);
            auto proxy = AwaitRequest(listener, exchange);
            proxy.Send(exchange.reply.substr(0, cut));
            PumpFor(20ms);

            // With the network thread held, a close is there before the reply is read.
            const bool closesAtOnce = cut % 2;
            const CKernelHandle go(CreateEventA(nullptr, FALSE, FALSE, nullptr));
            PostCall(StartRavlin().GetDefaultNetworkThread(),
                     [event = go.Get()] { WaitForSingleObject(event, INFINITE); });
            proxy.Send(exchange.reply.substr(cut) + "first");
            if (closesAtOnce)
                proxy.Close();
            SetEvent(go.Get());
            RunOnNetworkThread([] {});

            REQUIRE(endpoint.AwaitConnection().AwaitReceived(5) == "first");
            proxy.Close();
            CHECK(endpoint.AwaitConnection().AwaitDisconnect() == RV_ERROR_NETWORK_SOCKET_ERROR);
        }
    }
}

// The proxy's reply fails the tunnel with the result, and nothing else is tried.
inline void CheckRefusal(const Exchange& aExchange, int aResult) {
    CRawListener listener(aExchange.port);
    CEndpoint endpoint(CONN_TYPE_PROXY);
    REQUIRE(endpoint.Connect(Destination(aExchange.host)) == RV_OK);
    auto proxy = AwaitRequest(listener, aExchange);
    proxy.Send(aExchange.reply);
    CHECK(endpoint.AwaitResult() == aResult);
    CHECK(proxy.ReadToClose() == "");
}

} // namespace test
