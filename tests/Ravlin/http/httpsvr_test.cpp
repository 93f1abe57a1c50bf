/*
 * Runs the HTTP server in this process and drives it from outside, with curl where a real client
 * matters and with a raw socket where the exact bytes do. The fixture listens at construction,
 * keeps the connection that OnAccept hands it and is itself the sink, so events land in the
 * recorder and onReceive gives the answer. Tests replace onReceive, or call the server directly
 * once Connect has seen the accept. The last test does without the fixture, because its callbacks
 * run on a network thread.
 */
#include "tests/support/host.h"
#include "tests/support/httprecorder.h"
#include "tests/support/rawsocket.h"

#include <atomic>

using test::CRawConnection;
using test::RunOnHost;
using test::SendText;

namespace {

// kUrl spells out the same number, so the two must change together.
constexpr int kPort = 8090;
// The empty Expect header keeps curl from asking for a "100 Continue" before it sends a body, and
// --noproxy keeps the environment's proxy settings out.
const std::string kCurl = "curl -sS --noproxy '*' -H Expect: ";
const std::string kUrl = " http://127.0.0.1:8090";
const std::string kBadRequest = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// The returned pointer keeps the port taken: releasing it lets another acceptor listen there.
CSmartPointerT<IHttpAcceptor> Listen(IHttpAcceptorSink& aSink, ThreadStrategy aStrategy) {
    CSmartPointerT<IHttpAcceptor> acceptor;
    REQUIRE(CHttpManager::Instance()->Server(acceptor.Receive(), 0, aStrategy) == RV_OK);
    REQUIRE(acceptor->StartListen(&aSink, CNetAddress("127.0.0.1", kPort)) == RV_OK);
    return acceptor;
}

// Keeps the latest connection and, unless the test says otherwise, answers "METHOD path body;".
struct ServerFixture : test::CHttpRecorder, IHttpAcceptorSink {
    ServerFixture() {
        // The default answer repeats what was parsed, so one comparison at the client covers
        // method, path and body together.
        onReceive = [this] {
            std::string method, path;
            CHECK(server->GetRequestMethod(method) == RV_OK);
            CHECK(server->GetRequestPath(path) == RV_OK);
            CHECK(SendText(*server, method + " " + path + " " + bodies.back() + ";") == RV_OK);
        };
    }

    void OnAccept(IHttpServer* aServer) override {
        ++accepted;
        // Replaces the pointer to any earlier connection, so tests that use server mean the latest
        // one.
        server = aServer;
        CHECK(server->OpenWithSink(this) == RV_OK);
    }

    // The accept arrives through the pump on this thread, and server is null until then. The wait
    // looks for any accept at all, so it only holds for a test's first connection.
    CRawConnection Connect() {
        CRawConnection connection = CRawConnection::To(kPort);
        REQUIRE(test::PumpUntil([&] { return accepted > 0; }));
        return connection;
    }

    int accepted = 0;
    CSmartPointerT<IHttpServer> server;
    // Declared last because members are built in order: accepted and server are ready before a
    // connection can come in. It is also destroyed first, ahead of the members that OnAccept
    // writes to.
    CSmartPointerT<IHttpAcceptor> acceptor = Listen(*this, TS_CALLER_THREAD);
};

} // namespace

TEST_CASE_FIXTURE(ServerFixture, "curl's GET, POST and chunked POST are answered on one connection") {
    const std::string data = test::RandomBytes(300000);
    test::WriteFile("data", data);
    // curl starts with fresh request options after --next, so they have to be given again for each
    // request.
    const std::string next = " --next -H Expect: --noproxy '*' ";
    RunOnHost(kCurl + kUrl + "/get?q" + next + "-d a=1" + kUrl + "/post" + next +
              "-H 'Transfer-Encoding: chunked' --data-binary @data" + kUrl + "/chunked >answers");
    // The inner parentheses reduce the comparison to a bool, so a failure does not print 300000
    // random bytes.
    CHECK((test::ReadFile("answers") == "GET /get?q ;POST /post a=1;POST /chunked " + data + ";"));
    CHECK(accepted == 1);
    Expect("receive, receive, receive, disconnect 20001");
}

TEST_CASE_FIXTURE(ServerFixture, "curl ends an empty answer at once") {
    // The answer has no body and the connection stays open, so curl can only stop at once if the
    // head states a length of 0. Otherwise it would wait until -m 5 ends it.
    onReceive = [this] { CHECK(server->SendResponseData() == RV_OK); };
    CHECK(RunOnHost("curl -m 5 -sS --noproxy '*' -o /dev/null -w '%{http_code} %{size_download}'" + kUrl) ==
          "200 0");
    Expect("receive, disconnect 20001");
}

// Each request could end where another reader would not end it. A smuggled request rides in the body.
TEST_CASE_FIXTURE(ServerFixture,
                  "an ambiguous request from curl gets a 400, and nothing of it is delivered") {
    // This text is 26 bytes long, the first of the two lengths in the fourth set of options below.
    // A reader that went by the second, 0, would take the body for a request of its own.
    test::WriteFile("smuggled", "GET /smuggled HTTP/1.1\r\n\r\n");
    const std::string body = " --data-binary @smuggled";
    // "-H Content-Length:" removes the header that curl would add itself. The printf puts a real
    // line break and a space into X-Note, which makes the length a folded continuation of that
    // header.
    for (const std::string& options :
         {"-H 'Transfer-Encoding: gzip' -H Content-Length:" + body,
          "-H 'Transfer-Encoding: chunked, gzip' -H Content-Length:" + body,
          "-H 'Transfer-Encoding: chunked' -H 'Content-Length: 5'" + body,
          "-H 'Content-Length: 26' -H 'Content-Length: 0'" + body,
          "-H \"$(printf 'X-Note: 1\\r\\n Content-Length: 0')\"" + body, "-H 'Content-Length : 0'" + body}) {
        CAPTURE(options);
        // The recorder goes on collecting across connections, so each turn starts from an empty
        // list.
        events.clear();
        const int before = accepted;
        CHECK(RunOnHost("curl -m 5 -sS --noproxy '*' -o answer -w '%{http_code}' " + options + kUrl) ==
              "400");
        CHECK(test::ReadFile("answer") == "");
        // There is no "receive" before the disconnect: neither the outer request nor the one in
        // its body reached the sink.
        Expect("disconnect 10001");
        CHECK(accepted == before + 1);
    }
}

TEST_CASE_FIXTURE(ServerFixture, "curl's upload of binary data comes out whole") {
    // The file ends in an empty line, a field name and two dashes, which look like the start of
    // another part. Only the full boundary may end it.
    const std::string data = test::RandomBytes(200000) + "\r\n\r\nname=\"file\"\r\n--";
    test::WriteFile("picture.bin", data);
    std::string name, content;
    onReceive = [&] {
        CDataPackage body(bodies.back());
        CHECK(server->GetUploadFileInfo(body, "file", name, content) == RV_OK);
        SendText(*server, "thanks");
    };
    CHECK(RunOnHost(kCurl + "-F note=hello -F 'file=@picture.bin;filename=dir/a.bin' -F last=1" + kUrl) ==
          "thanks");
    // The directory that curl sends along in "dir/a.bin" is cut off.
    CHECK(name == "a.bin");
    CHECK((content == data));
}

TEST_CASE_FIXTURE(ServerFixture, "a response followed at once by a graceful disconnect reaches curl") {
    // 10 bytes fit into one packet, while 24 << 20 is 25165824 bytes, far more than a socket
    // usually buffers, so the disconnect comes while most of the answer is still waiting.
    for (const size_t size : {10, 24 << 20}) {
        const std::string data = test::RandomBytes(size);
        // Set anew in each turn because it refers to that turn's data.
        onReceive = [&] {
            CHECK(SendText(*server, data) == RV_OK);
            CHECK(server->Disconnect(RV_OK) == RV_OK);
            // The test lets go of the server inside its own callback, so the pending bytes must
            // not depend on this pointer.
            server.Reset();
        };
        RunOnHost(kCurl + "-o answer" + kUrl);
        CHECK((test::ReadFile("answer") == data));
    }
}

TEST_CASE_FIXTURE(ServerFixture, "bytes that are still pending go out before a graceful close") {
    CRawConnection client = Connect();
    // Without the automatic length the body runs to the close, and with multi-send the later calls
    // add bare body bytes. That is why expected holds a single head followed by the pieces.
    test::SetIntOption(*server, HTTP_OPT_NO_AUTO_CONTENT_LENGTH, 1);
    test::SetIntOption(*server, HTTP_OPT_MULTI_SEND, 1);
    std::string expected = "HTTP/1.1 200 OK\r\n\r\n";
    REQUIRE(test::PumpUntil([&] {
        const std::string piece = test::RandomBytes(100000, expected.size());
        // The client does not read yet, so the buffers fill up until a piece is turned away. That
        // piece is not added to expected and must not appear on the wire.
        if (SendText(*server, piece) == RV_ERROR_PARTIAL_DATA)
            return true;
        expected += piece;
        return false;
    }));
    server->Disconnect(RV_OK);
    server.Reset();
    CHECK((client.ReadToClose() == expected));
}

TEST_CASE_FIXTURE(ServerFixture, "a response is written with its status, headers and gathered body") {
    CRawConnection client = Connect();
    CHECK(server->SendResponseData() == RV_OK);
    CHECK(client.ReadHead() == "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");

    CHECK(server->SetResponseStatus(404, "Not Here") == RV_OK);
    // A refused call must leave no trace: the head below still has 404 and "Not Here" from the
    // call before, and the cookie with a line break in it is missing.
    CHECK(server->SetResponseStatus(200, "OK\r\nEvil: 1") == RV_ERROR_INVALID_ARG);
    CHECK(server->SetOrAddResponseHeader("Set-Cookie", "a=1") == RV_OK);
    // Adds a second line instead of replacing the first, and both go out spelled "Set-Cookie".
    CHECK(server->SetOrAddResponseHeader("set-cookie", "b=2") == RV_OK);
    CHECK(server->SetOrAddResponseHeader("Set-Cookie", "c\nEvil: 1") == RV_ERROR_INVALID_ARG);
    for (std::string piece : {"", "ab", "", "c"}) {
        CDataPackage data(piece);
        CHECK(server->AppendResponseData(data) == RV_OK);
        // Overwrites the source after the append. "abc" on the wire shows that the body no longer
        // depends on the caller's string.
        piece.assign(piece.size(), '?');
    }
    const auto head = [](const std::string& aLength) {
        return "HTTP/1.1 404 Not Here\r\nContent-Length: " + aLength +
               "\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\n";
    };
    CHECK(server->SendResponseData() == RV_OK);
    // The first send uses up the body, so this one has length 0, while the status and both cookies
    // stay for it.
    CHECK(server->SendResponseData() == RV_OK);
    server->Disconnect(RV_OK);
    CHECK(client.ReadToClose() == head("3") + "abc" + head("0"));
}

TEST_CASE_FIXTURE(ServerFixture, "requests that share a packet are answered in turn") {
    CRawConnection client = Connect();
    // The third request lacks its closing empty line here, and the next Send completes it. So one
    // packet holds two whole requests and a part of another.
    client.Send(
        "GET /1 HTTP/1.1\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 1\r\n\r\nxGET /3 HTTP/1.1\r\nAge: 7\r\n");
    client.Send("\r\n");
    for (const std::string answer : {"GET /1 ;", "POST /2 x;", "GET /3 ;"}) {
        // Reading the head and then exactly the answer's size leaves the stream at the start of
        // the next response.
        client.ReadHead();
        CHECK(client.Read(answer.size()) == answer);
    }
    std::string value;
    // The headers are those of the third request, found whatever their case. The Content-Length of
    // the second must be gone.
    CHECK(server->GetRequestHeader("age", value) == RV_OK);
    CHECK(value == "7");
    CHECK(server->GetRequestHeader("Content-Length", value) == RV_ERROR_FAILURE);
}

TEST_CASE_FIXTURE(ServerFixture, "a body above the maximum ends the connection, whatever the method") {
    // The test runs from the top for each SUBCASE, which changes one of these two strings. Both
    // ways the body has 11 bytes, one more than the limit set below; in chunks it is 5 + 6.
    std::string method = "POST";
    std::string rest = "Content-Length: 11\r\n\r\n";
    SUBCASE("PUT") {
        method = "PUT";
    }
    SUBCASE("chunked") {
        rest = "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n";
    }
    CRawConnection client = Connect();
    test::SetIntOption(*server, HTTP_OPT_MAX_CONTENT, 10);
    client.Send(method + " / HTTP/1.1\r\n" + rest);
    // The request is not delivered, but the client still gets a complete answer before the close.
    Expect("disconnect 10001");
    CHECK(client.ReadToClose() == kBadRequest);
}

TEST_CASE_FIXTURE(ServerFixture, "a port that is taken is refused, and a released acceptor frees its own") {
    CSmartPointerT<IHttpAcceptor> second;
    REQUIRE(CHttpManager::Instance()->Server(second.Receive(), 0, TS_CALLER_THREAD) == RV_OK);
    CHECK(second->StartListen(this, CNetAddress("127.0.0.1", kPort)) != RV_OK);
    acceptor.Reset();
    // The same object that was refused can try again once the port is free, and it then serves the
    // request below.
    CHECK(second->StartListen(this, CNetAddress("127.0.0.1", kPort)) == RV_OK);
    CHECK(RunOnHost(kCurl + kUrl) == "GET / ;");
}

// Here the sink is called on a network thread while the test waits on its own. Each answer is the
// id of the thread that ran OnReceive, which curl brings back for the lookup.
TEST_CASE("a server can live on a network thread") {
    struct Sink final : IHttpAcceptorSink, ITransportSink {
        void OnAccept(IHttpServer* aServer) override {
            server = aServer;
            aServer->OpenWithSink(this);
        }
        void OnReceive(CDataPackage&, ITransport* aServer) override {
            SendText(*aServer, std::to_string(GetCurrentThreadId()));
        }
        void OnSend(ITransport*) override {}
        void OnDisconnect(int, ITransport*) override {
            server.Reset();
            // Set last, because the test may leave its scope and destroy the sink as soon as it
            // sees this flag. That is also why the flag is atomic.
            closed = true;
        }

        CSmartPointerT<IHttpServer> server;
        std::atomic<bool> closed{false};
    } sink;
    // No fixture has started the library in this test, so this has to come before Listen.
    CThreadManager& threads = test::StartRavlin();
    const CSmartPointerT<IHttpAcceptor> acceptor = Listen(sink, TS_NETWORK_THREAD);
    // The lookup by id finds something only if OnReceive ran on one of the manager's network
    // threads.
    CHECK(threads.GetNetworkThread(std::stoul(RunOnHost(kCurl + kUrl))));
    CHECK(test::PumpUntil([&] { return sink.closed.load(); }));
}
