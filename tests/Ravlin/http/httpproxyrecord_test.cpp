/*
 * Plays an HTTP proxy on a raw socket and checks what a client bound to it writes and how it takes
 * the answers. The fixture is the client's sink as well as the proxy's listener: Start opens the
 * client and returns the accepted connection, on which a test reads the request head and sends its
 * scripted answer. One test follows a redirect through the same proxy, the other takes a tunnel's
 * transport away from the client and gives it to a second recorder.
 */
#include "Ravlin/http/httpclient.h"
#include "tests/support/httprecorder.h"
#include "tests/support/rawsocket.h"

using test::Contains;

namespace {

// A client that is bound to one proxy, which the test plays.
struct ProxyFixture : test::CHttpRecorder {
    test::CRawConnection Start(const std::string& aMethod, const std::string& aUrl) {
        const CSmartPointerT<CHttpProxyInfo> proxy(new CHttpProxyInfo);
        REQUIRE(proxy->Init("127.0.0.1:3128", PROXY_TYPE_HTTP) == RV_OK);
        CSmartPointerT<CHttpUrl> url;
        REQUIRE(CHttpManager::Instance()->Url(url.Receive(), aUrl) == RV_OK);
        REQUIRE(CHttpManager::Instance()->CreateHttpClientViaProxy(client.Receive(), url.Get(),
                                                                   proxy.Get()) == RV_OK);
        REQUIRE(client->SetRequestMethod(aMethod) == RV_OK);
        // Set before AsyncOpen, so that the request goes out as soon as the connection stands.
        onConnect = [this] { CHECK(test::SendText(*client, "") == RV_OK); };
        REQUIRE(client->AsyncOpen(this) == RV_OK);
        return listener.Accept();
    }

    // Listens from the fixture's construction on, before Start lets the client connect.
    test::CRawListener listener{3128};
    CSmartPointerT<IHttpClient> client;
};

} // namespace

TEST_CASE_FIXTURE(ProxyFixture, "a proxy is asked for the whole URL, after a redirect too") {
    // Names under .invalid never resolve, so a request that arrives here was left to the proxy to
    // route. The fragment "#b" must not be sent.
    auto proxy = Start("GET", "http://first.invalid/a#b");
    const std::string head = proxy.ReadHead();
    CHECK(Contains(head, "GET http://first.invalid/a HTTP/1.1\r\nHost: first.invalid\r\n"));
    CHECK(Contains(head, "\nProxy-Connection: keep-alive\r\n"));
    CHECK_FALSE(Contains(head, "\nConnection"));

    proxy.Send("HTTP/1.1 301 Moved\r\nLocation: http://second.invalid:81\r\n\r\n");
    // The redirected request comes on a new connection to the same listener. The empty path
    // becomes "/", and port 81 shows up in Host because it is not the default.
    CHECK(Contains(listener.Accept().ReadHead(),
                   "GET http://second.invalid:81/ HTTP/1.1\r\nHost: second.invalid:81\r\n"));
}

TEST_CASE_FIXTURE(ProxyFixture,
                  "a tunnel's connection is handed over with the bytes that followed the answer") {
    auto proxy = Start("CONNECT", "https://far.invalid");
    CHECK(Contains(proxy.ReadHead(), "CONNECT far.invalid:443 HTTP/1.1\r\n"));

    test::CHttpRecorder newOwner;
    CSmartPointerT<ITransport> transport;
    std::string greeting;
    onReceive = [&] {
        auto& tunnel = static_cast<CHttpClient&>(*client);
        // The surplus is read while the client still exists, since Reset below gives up the test's
        // pointer to it.
        greeting = tunnel.GetSurplus();
        transport = CSmartPointerT<ITransport>::Adopt(tunnel.DetachTransport());
        transport->OpenWithSink(&newOwner);
        client.Reset();
    };
    proxy.Send("HTTP/1.0 200 Connection established\r\n\r\nhello");
    Expect("connect 0, receive");
    CHECK(greeting == "hello");

    // Sent after the handover, so it must reach newOwner through OnReceive, unlike "hello", which
    // had come in with the proxy's answer.
    proxy.Send("more");
    newOwner.Expect("receive");
    CHECK(newOwner.bodies.front() == "more");
}
