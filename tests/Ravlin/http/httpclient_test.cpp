/*
 * Drives the HTTP client over real sockets, against nginx for ordinary traffic and against a raw
 * listener where the test must choose the server's exact bytes and timing. CHttpCall is the
 * client's sink and writes its callbacks into one growing text such as "connect 0, receive", which
 * the tests compare as a whole, so an extra, missing or misplaced callback fails them. A request
 * after the first is made by changing the method or path and sending again on the open client.
 * Redirects show up as further connects, unless the client was made with proxy fall-back.
 */
#include "tests/support/host.h"
#include "tests/support/httprecorder.h"
#include "tests/support/rawsocket.h"

using test::CHttpCall;
using test::Contains;
using test::SendText;

namespace {

const std::string kNginx = "http://127.0.0.1:8080";
const std::string kEmptyOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// A filter that might change a body takes its length away: nginx then chunks it, or ends it by closing.
constexpr char kDirectives[] = R"('
    add_header X-Request-Number $connection_requests always;
    location /chunked/ { alias ../www/; ssi on; ssi_types *; }
    location /closing/ { alias ../www/; ssi on; ssi_types *; chunked_transfer_encoding off; }
    location /upload/ { dav_methods PUT; create_full_put_path on; client_max_body_size 0; }
    location /form { client_max_body_size 0; proxy_pass http://127.0.0.1:8080/upload/form; proxy_method PUT; }
    location /301 { return 301 http://127.0.0.1:8080/302; }
    location /302 { return 302 http://localhost:8080/307; }
    location /307 { return 307 http://127.0.0.1:8080/data#mark; }
    location /303 { return 303 http://127.0.0.1:8080/data; }
    location /503 { return 503; }
    location /loop { return 302 http://127.0.0.1:8080/loop; }
    absolute_redirect off;
    location = /go { return 302 /other; }
    location = /a/b/up { return 302 ../x; }
')";

struct NginxFixture {
    // The members are set up before this body runs, so nginx is started first and the file is
    // written afterwards, ahead of any request.
    NginxFixture() { test::WriteFile("www/data", data); }

    const std::string data = test::RandomBytes(700000);
    test::CPeer nginx{"nginx.sh 8080 www " + std::string(kDirectives), 8080};
};

// The test plays the server.
struct ScriptedFixture {
    // Returns once the client's head has been read into request. The caller must keep the returned
    // connection for as long as it should stay open: in Start().Send(...) it is gone at the end of
    // the statement, which the client sees as a close.
    test::CRawConnection Start() {
        call.Open();
        test::CRawConnection connection = listener.Accept();
        request = connection.ReadHead();
        return connection;
    }

    // Listens before any client is opened, so a connection can't be refused.
    test::CRawListener listener{8081};
    // The fragment "#c" must not reach the server; the tests expect "GET /a?b".
    CHttpCall call{"http://127.0.0.1:8081/a?b#c"};
    std::string request;
};

std::string RedirectTo(const std::string& aLocation) {
    return "HTTP/1.1 302 Found\r\nLocation: " + aLocation + "\r\nContent-Length: 0\r\n\r\n";
}

// Ends at zero, so aTimes must not be negative.
std::string Repeat(const std::string& aText, int aTimes) {
    return aTimes == 0 ? "" : aText + Repeat(aText, aTimes - 1);
}

} // namespace

TEST_CASE_FIXTURE(NginxFixture, "one connection carries fixed-length, chunked and close-delimited bodies") {
    CHttpCall call(kNginx + "/data");
    call.Open();
    call.Expect("connect 0, receive");
    // Asked for in lower case although nginx writes "Content-Length": header names are matched
    // without regard to case.
    CHECK(call.Header("content-length") == "700000");
    CHECK(test::GetIntOption(*call.client, HTTP_OPT_KEEP_ALIVE) == 1);

    REQUIRE(call.client->SetPath("/chunked/data") == RV_OK);
    REQUIRE(SendText(*call.client, "") == RV_OK);
    call.Expect("connect 0, receive, receive");
    CHECK(call.Header("Transfer-Encoding") == "chunked");

    REQUIRE(call.client->SetPath("/closing/data") == RV_OK);
    REQUIRE(SendText(*call.client, "") == RV_OK);
    // This body has neither a length nor chunks, so just the close shows its end. The body is
    // delivered first and the disconnect is reported after it.
    call.Expect("connect 0, receive, receive, receive, disconnect 20001");
    CHECK(call.Header("Content-Length") == "");
    // nginx counts the requests on a connection, so 3 proves that it was never replaced.
    CHECK(call.Header("X-Request-Number") == "3");
    CHECK(test::GetIntOption(*call.client, HTTP_OPT_KEEP_ALIVE) == 0);
    // The extra parentheses keep a failure from printing megabytes of random bytes.
    CHECK((call.bodies == std::vector<std::string>(3, data)));
}

TEST_CASE_FIXTURE(NginxFixture, "a large POST arrives whole, and a HEAD on the same connection has no body") {
    CHttpCall call(kNginx + "/form");
    // 9 MiB, far more than a socket takes in one go, so the client has to continue sending as room
    // appears.
    call.requestBody = test::RandomBytes(9 << 20);
    // Lower case is accepted for a method too.
    REQUIRE(call.client->SetRequestMethod("post") == RV_OK);
    call.Open();
    call.Expect("connect 0, receive");
    // The location passes the POST on as a PUT, and nginx answers 201 for a file that it has
    // created.
    CHECK(call.Status() == 201);
    CHECK((test::ReadFile("www/upload/form") == call.requestBody));

    REQUIRE(call.client->SetRequestMethod("HEAD") == RV_OK);
    REQUIRE(call.client->SetPath("/data") == RV_OK);
    REQUIRE(SendText(*call.client, "") == RV_OK);
    call.Expect("connect 0, receive, receive");
    // The length tells what a GET would bring. A client that waited for these 700000 bytes would
    // never deliver the response.
    CHECK(call.Header("Content-Length") == "700000");
    CHECK(call.bodies.back() == "");
}

TEST_CASE_FIXTURE(NginxFixture, "other statuses are delivered with their bodies") {
    // No file is called 404, and /503 returns its status directly. Both error pages of nginx name
    // the status in their text.
    for (const int status : {404, 503}) {
        CHttpCall call(kNginx + "/" + std::to_string(status));
        call.Open();
        call.Expect("connect 0, receive");
        CHECK(call.Status() == status);
        CHECK(Contains(call.bodies.front(), std::to_string(status)));
    }
}

TEST_CASE_FIXTURE(NginxFixture, "redirects are followed, up to twenty for each request") {
    CHttpCall call(kNginx + "/301");
    call.Open();
    // The chain is /301, /302, /307, /data: three redirects and so four connections, while the
    // sink receives just the last body.
    const std::string first = Repeat("connect 0, ", 4) + "receive";
    call.Expect(first);
    CHECK((call.bodies.front() == data));
    CSmartPointerT<CHttpUrl> url;
    REQUIRE(call.client->GetUrl(url.Receive()) == RV_OK);
    // The client's URL is now that of the last redirect, with its fragment.
    CHECK(url->GetUrlText() == kNginx + "/data#mark");

    REQUIRE(call.client->SetPath("/loop") == RV_OK);
    REQUIRE(SendText(*call.client, "") == RV_OK);
    // The first request goes out on the open connection, so the 20 connects are 20 redirects
    // followed; the next one ends the call. The three redirects of the earlier request do not
    // count towards these.
    call.Expect(first + Repeat(", connect 0", 20) + ", disconnect 10001");
}

// nginx refuses a POST to a static file with 405.
TEST_CASE_FIXTURE(NginxFixture, "a 303 is followed with GET and without the body") {
    for (const DWORD flags : {DWORD{0}, DWORD{HTTP_CLIENT_PROXY_FALLBACK}}) {
        CAPTURE(flags);
        CHttpCall call(kNginx + "/303", flags);
        call.client->SetRequestMethod("POST");
        call.requestBody = "form=1";
        call.Open();
        // With fall-back the sink hears one connect for the whole chain.
        call.Expect(flags ? "connect 0, receive" : "connect 0, connect 0, receive");
        CHECK(call.Status() == 200);
        CHECK((call.bodies.front() == data));
        std::string method;
        call.client->GetRequestMethod(method);
        // The redirect changes the client's own method, so GET also holds for what is sent next.
        CHECK(method == "GET");
    }
}

TEST_CASE_FIXTURE(NginxFixture, "relative redirects are followed to the resource that they name") {
    test::WriteFile("www/other", "other");
    test::WriteFile("www/a/x", "x");
    // "/other" replaces the whole path. "../x" is taken from the folder of /a/b/up, which is
    // /a/b/, and so leads to /a/x.
    for (const auto& [path, body] : {std::pair<std::string, std::string>("/go", "other"), {"/a/b/up", "x"}}) {
        CAPTURE(path);
        CHttpCall call(kNginx + path);
        call.Open();
        call.Expect("connect 0, connect 0, receive");
        CHECK(call.Status() == 200);
        CHECK(call.bodies.front() == body);
    }
}

TEST_CASE_FIXTURE(ScriptedFixture, "the request is written in full each time") {
    // Before the client is opened there is no connection to send on and no status to tell.
    CHECK(SendText(*call.client, "") == RV_ERROR_NOT_INITIALIZED);
    CHECK(call.Status() == -1);
    call.requestBody = "one";
    auto server = Start();
    const std::string head =
        "GET /a?b HTTP/1.1\r\nHost: 127.0.0.1:8081\r\nAccept: */*\r\n"
        "User-Agent: Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; .NET CLR 2.0.50727)\r\n"
        "Connection: keep-alive\r\n";
    // ReadHead stops at the end of the head, so the three bytes of the body are read separately.
    CHECK(request + server.Read(3) == head + "Content-Length: 3\r\n\r\none");
    // The second request has no body and so no Content-Length, and nothing of "one" is left in it.
    REQUIRE(SendText(*call.client, "") == RV_OK);
    CHECK(server.ReadHead() == head + "\r\n");

    // From here the caller gives the length itself and sends one body in parts: "ab" and "cd" make
    // up the 4 announced bytes under a single head.
    test::SetIntOption(*call.client, HTTP_OPT_NO_AUTO_CONTENT_LENGTH, 1);
    test::SetIntOption(*call.client, HTTP_OPT_MULTI_SEND, 1);
    call.client->SetOrAddRequestHeader("Content-Length", "4");
    CHECK(SendText(*call.client, "ab") == RV_OK);
    // An empty part is refused and doesn't disturb the body: "cd" still follows "ab" on the wire.
    CHECK(SendText(*call.client, "") == RV_ERROR_INVALID_ARG);
    CHECK(SendText(*call.client, "cd") == RV_OK);
    call.client->Disconnect(RV_OK);
    CHECK(server.ReadToClose() == head + "Content-Length: 4\r\n\r\nabcd");
}

TEST_CASE_FIXTURE(ScriptedFixture, "a caller's text cannot start a new line of the head") {
    // A lone CR and a lone LF are tried separately, since some readers take either one for the end
    // of a line.
    for (const std::string text : {"x\rEvil: 1", "x\nEvil: 1"}) {
        CHECK(call.client->SetOrAddRequestHeader(text, "1") == RV_ERROR_INVALID_ARG);
        CHECK(call.client->SetOrAddRequestHeader("Cookie", text) == RV_ERROR_INVALID_ARG);
        CHECK(call.client->SetPath("/" + text) == RV_ERROR_INVALID_ARG);
        CHECK(CHttpUrl().Initialize("http://" + text) == 0);
        // The first URL has just the CR or LF inside the host name, the second has the whole text
        // in the path. CHttpCall takes such a URL, and the error comes from AsyncOpen.
        for (const std::string& url :
             {"http://x" + text.substr(1, 1) + "y/", "http://127.0.0.1:8081/" + text}) {
            CHttpCall other(url);
            CHECK(other.client->AsyncOpen(&other) == RV_ERROR_INVALID_ARG);
        }
    }
    // An unknown word and the name of a header are both refused as methods, with different errors.
    CHECK(call.client->SetRequestMethod("BREW") == RV_ERROR_NOT_FOUND);
    CHECK(call.client->SetRequestMethod("Host") == RV_ERROR_FAILURE);
    CHECK(call.client->SetOrAddRequestHeader(" ", "1") == RV_ERROR_NOT_FOUND);
    // The refused calls must have left the client as it was, so the request that now goes out is
    // the plain one.
    Start();
    CHECK(request.rfind("GET /a?b HTTP/1.1\r\n", 0) == 0);
    CHECK_FALSE(Contains(request, "Evil"));
}

TEST_CASE_FIXTURE(ScriptedFixture, "nothing meant for https is sent but a CONNECT") {
    CHttpCall secure("https://127.0.0.1:8081/secret");
    // The client would send this request in plain text, so it is refused before any connection is
    // made.
    CHECK(secure.client->AsyncOpen(&secure) == RV_ERROR_INVALID_ARG);

    REQUIRE(secure.client->SetRequestMethod("CONNECT") == RV_OK);
    secure.Open();
    auto server = listener.Accept();
    // CONNECT names the host and port and leaves out the path, so "/secret" stays unsent.
    CHECK(server.ReadHead().rfind("CONNECT 127.0.0.1:8081 HTTP/1.1\r\n", 0) == 0);
    server.Send(RedirectTo("http://127.0.0.1:8081/portal"));
    // A redirect that answers a CONNECT is delivered, not followed.
    secure.Expect("connect 0, receive");

    REQUIRE(secure.client->SetRequestMethod("GET") == RV_OK);
    // The check is made for each request as well as at opening: the open connection must not carry
    // a GET for the https URL.
    CHECK(SendText(*secure.client, "") == RV_ERROR_INVALID_ARG);
}

TEST_CASE("a response is delivered once it is whole, and never cut off") {
    // The server closes after each response. A body ended by the close counts as whole, but 5
    // bytes of 9, or chunks without the final zero chunk, are not delivered at all. In "hi!" the
    // body is its 2 announced bytes, and the stray "!" then ends the connection with another
    // reason.
    const struct {
        std::string response, events, body;
    } cases[] = {
        {"HTTP/1.0 404 Gone\r\n\r\n", "connect 0, receive, disconnect 20001", ""},
        {"HTTP/1.1 200 OK\r\n\r\nto the close", "connect 0, receive, disconnect 20001", "to the close"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi!", "connect 0, receive, disconnect 10006", "hi"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", "connect 0, disconnect 20001", ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n", "connect 0, disconnect 20001",
         ""},
        {"SSH-2.0\r\n", "connect 0, disconnect 10001", ""},
    };
    for (const auto& one : cases) {
        CAPTURE(one.response);
        // Made anew in each round, so that port 8081 is free again and no events carry over.
        ScriptedFixture fixture;
        fixture.Start().Send(one.response);
        fixture.call.Expect(one.events);
        CHECK((fixture.call.bodies.empty() ? "" : fixture.call.bodies.front()) == one.body);
    }
}

TEST_CASE_FIXTURE(ScriptedFixture, "credentials follow a redirect only to the same server") {
    call.client->SetOrAddRequestHeader("Authorization", "Basic c2VjcmV0");
    // This redirect has no length, so its body "moved" runs to the close and is still arriving
    // when the client learns where to go.
    Start().Send("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:8081/same\r\n\r\nmoved");
    auto same = listener.Accept();
    CHECK(Contains(same.ReadHead(), "Authorization: Basic c2VjcmV0"));

    test::CRawListener otherPort(8082);
    std::string host;
    SUBCASE("another port") {
        host = "127.0.0.1:8082";
    }
    // The same machine and port under another name still count as another server.
    SUBCASE("another host") {
        host = "localhost:8081";
    }
    same.Send(RedirectTo("http://" + host + "/other"));
    // Just the changed port leads to the second listener; localhost:8081 arrives at the first.
    auto other = (Contains(host, "8082") ? otherPort : listener).Accept();
    request = other.ReadHead();
    CHECK(Contains(request, "GET /other HTTP/1.1\r\nHost: " + host + "\r\n"));
    // Ordinary headers go along to the new server; the credentials alone are held back.
    CHECK(Contains(request, "Connection: keep-alive\r\n"));
    CHECK_FALSE(Contains(request, "Authorization"));

    // The body that the first redirect had begun must not leave the client handing out parts.
    other.Send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab");
    // Waits until the head has been read, so that "ab" and "cd" reach the client apart. They must
    // still be delivered as one body.
    REQUIRE(test::PumpUntil([&] { return call.Status() == 200; }));
    other.Send("cd");
    call.Expect("connect 0, connect 0, connect 0, receive");
    CHECK(call.bodies.front() == "abcd");
}

TEST_CASE_FIXTURE(ScriptedFixture, "a sink that has let go hears no more") {
    auto server = Start();
    std::string expected = "connect 0, receive";
    SUBCASE("disconnecting in the middle of a body") {
        server.Send("HTTP/1.0 200 OK\r\n\r\nhalf");
        REQUIRE(test::PumpUntil([&] { return call.Status() == 200; }));
        call.client->Disconnect(RV_OK);
        // The connect had been reported already. Half a body must not be delivered because of the
        // disconnect.
        expected = "connect 0";
    }
    SUBCASE("disconnecting before the bytes that follow a body") {
        // The bytes after the body would otherwise bring a disconnect, as "hi!" does above.
        call.onReceive = [&] { call.client->Disconnect(RV_OK); };
        server.Send(kEmptyOk + "more");
    }
    SUBCASE("releasing the client, and then running a message loop") {
        // The client loses its owner inside its own callback, and the message loop then gives work
        // that is still queued a chance to run before the callback returns.
        call.onReceive = [&] {
            call.client.Reset();
            test::PumpFor(100ms);
        };
        server.Send(kEmptyOk + "more");
    }
    // Returns when the client has closed its end. The pumping after it leaves time for a late
    // event to show.
    server.ReadToClose();
    test::PumpFor(100ms);
    CHECK(call.events == expected);
}

TEST_CASE_FIXTURE(ScriptedFixture, "a client can be opened again from the body that ended its connection") {
    call.onReceive = [&] {
        call.onReceive = nullptr;
        call.client->Disconnect(RV_OK);
        call.Open();
    };
    // Without a length the body is delivered when the connection closes, so the callback opens the
    // client again while the old connection is still being wound up.
    Start().Send("HTTP/1.0 200 OK\r\n\r\nfirst");
    auto server = listener.Accept();
    server.ReadHead();
    server.Send(kEmptyOk);
    // No disconnect appears between the two: the end of the old connection must neither be
    // reported nor touch the new one.
    call.Expect("connect 0, receive, connect 0, receive");
}

TEST_CASE("a server that can't be reached is reported once") {
    CHttpCall plain("http://127.0.0.1:8089/");
    plain.Open();
    plain.Expect("connect 20001");

    // Nothing listens on the port and there is no proxy to fall back to, yet the sink hears a
    // single failure, with a reason of its own.
    CHttpCall withoutAnyProxy("http://127.0.0.1:8089/", HTTP_CLIENT_PROXY_FALLBACK);
    withoutAnyProxy.Open();
    withoutAnyProxy.Expect("connect 10001");

    // The failed client must be usable again once a server is there.
    test::CRawListener listener(8089);
    withoutAnyProxy.Open();
    withoutAnyProxy.Expect("connect 10001, connect 0");
}

TEST_CASE("a client with proxy fall-back sends the current request again after a redirect") {
    test::CRawListener listener(8081);
    CHttpCall call("http://127.0.0.1:8081/", HTTP_CLIENT_PROXY_FALLBACK);
    call.client->SetRequestMethod("POST");
    call.requestBody = "first";
    call.Open();
    auto server = listener.Accept();
    server.ReadHead();
    server.Send(kEmptyOk);
    call.Expect("connect 0, receive");

    // The earlier "first" must not be sent again in either case: what follows the redirect is the
    // request made last.
    std::string body;
    SUBCASE("with its own body") {
        body = "second";
    }
    SUBCASE("without a body") {}
    REQUIRE(SendText(*call.client, body) == RV_OK);
    server.Send(RedirectTo("http://127.0.0.1:8081/moved"));
    auto moved = listener.Accept();
    // After a 302 the method stays POST and the body goes along, unlike after a 303.
    CHECK(Contains(moved.ReadHead(), "POST /moved "));
    CHECK(moved.Read(body.size()) == body);

    // A body goes to no other server: that redirect is the answer.
    test::CRawListener other(8089);
    moved.Send(RedirectTo("http://127.0.0.1:8089/nowhere"));
    if (body.empty()) {
        CHECK(Contains(other.Accept().ReadHead(), "POST /nowhere "));
    } else {
        // The connection to /moved brought no connect of its own, and the two receives are the
        // first answer and this 302.
        call.Expect("connect 0, receive, receive");
        CHECK(call.Status() == 302);
        CHECK_FALSE(other.HasCaller());
    }
}
