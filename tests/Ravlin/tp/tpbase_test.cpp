#include "Ravlin/tp/tpbase.h"

#include "Ravlin/tp/tptcp.h"
#include "Ravlin/tp/tpudp.h"
#include "Ravlin/transport/bindparam.h"
#include "tests/Ravlin/tp/scriptedlower.h"
#include "tests/Ravlin/tp/wire.h"
#include "tests/support/importhook.h"
#include "tests/support/ravlin.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

// What a socket cannot be made to do on cue, shown over a lower transport that the test plays itself.

using namespace test;

namespace {

using Strings = std::vector<std::string>;

struct Scripted : IAcceptorConnectorSink, ITransportSink {
    ~Scripted() override {
        connection.Reset();
        CHECK(PumpUntil([&] { return lower.references == 0; }));
    }

    void OnConnectIndication(int aResult, ITransport* aTransport, IAcceptorConnectorId*) override {
        results.push_back(aResult);
        connection = aTransport;
        if (aTransport)
            aTransport->OpenWithSink(this);
    }
    void OnReceive(CDataPackage& aData, ITransport*) override { messages.push_back(aData.FlattenPackage()); }
    void OnSend(ITransport*) override { ++sendCalls; }
    void OnDisconnect(int aReason, ITransport*) override { reasons.push_back(aReason); }

    template <class Server>
    Server& Accept() {
        const CSmartPointerT<TPListener> listener(new TPListener);
        listener->upperSink = this;
        listener->thread = mainThread;
        auto* server = new Server(*listener);
        server->OnConnectIndication(RV_OK, &lower, nullptr);
        return *server;
    }

    template <class Client>
    CSmartPointerT<Client> Call() {
        CSmartPointerT<Client> client(new Client("", mainThread, this, nullptr));
        client->OnConnectIndication(RV_OK, &lower, nullptr);
        return client;
    }

    // Gives what went out in answer.
    std::string Arrive(const std::string& aBytes) {
        REQUIRE(lower.sink);
        CDataPackage package(aBytes);
        lower.sink->OnReceive(package, &lower);
        return std::exchange(lower.sent, {});
    }

    int Send(const std::string& aBytes, std::optional<int> aMode = {}) {
        CDataPackage package(aBytes);
        const int rv = aMode ? connection->SendDataByUDP(package, *aMode, 0) : connection->SendData(package);
        CHECK(package.GetPackageLength() == (rv == RV_OK ? 0 : aBytes.size()));
        return rv;
    }

    // The next PDU of a connection that is left to its timer.
    std::string AwaitUpkeep() {
        REQUIRE(PumpUntil([&] { return !lower.sent.empty(); }));
        return std::exchange(lower.sent, {});
    }

    static void SetKeepAlive(ITransport& aTransport, WORD aSeconds) {
        CHECK(aTransport.SetOption(TP_OPT_KEEPALIVE_INTERVAL, &aSeconds) == RV_OK);
    }

    DWORD Get(DWORD aOption) {
        DWORD value = 0;
        CHECK(connection->GetOption(aOption, &value) == RV_OK);
        return value;
    }

    CThreadWrapper* const mainThread = StartRavlin().GetMainThread();
    CThreadWrapper* const networkThread = StartRavlin().GetDefaultNetworkThread();
    CScriptedLower lower;
    CSmartPointerT<ITransport> connection;
    std::vector<int> results;
    std::vector<int> reasons;
    Strings messages;
    int sendCalls = 0;
};

} // namespace

TEST_CASE_FIXTURE(Scripted, "a stream that takes half a PDU gets the rest before anything else") {
    Accept<CTcpTPServer>();
    CHECK(Arrive(ConnReq()) == ConnResp());
    lower.room = 3;
    CHECK(Send("hello") == RV_OK);
    CHECK(Send("refused") == RV_ERROR_PARTIAL_DATA);
    CHECK(Arrive(Hex("06") + U32(9)) == Hex("04 05") + "h");

    lower.room = MAXDWORD;
    lower.sink->OnSend(&lower);
    CHECK(sendCalls == 1);
    CHECK(lower.sent == "ello" + Hex("07") + U32(9));
}

TEST_CASE_FIXTURE(Scripted, "an idle stream carries keepalives, or with probes on, probes and round trips") {
    SetKeepAlive(Accept<CTcpTPServer>(), 1);
    Arrive(ConnReq());
    CHECK(AwaitUpkeep() == Hex("03"));
    DWORD rate = 0;
    CHECK(connection->GetOption(TP_OPT_LOSS_RATE, &rate) == RV_ERROR_INVALID_STATE);

    // A failed move must leave the timer running here.
    CTransportBindParam move(networkThread);
    CHECK(connection->SetOption(TP_OPT_BIND_THREAD, &move) == RV_ERROR_UNEXPECTED);

    int on = 1;
    connection->SetOption(TP_OPT_LOSS_PROBE, &on);
    const std::string probe = AwaitUpkeep();
    CHECK(probe.substr(0, 1) + probe.substr(5) == Hex("0C") + U32(6));
    Arrive(Hex("0D") + U32(GetTickCount() - 1000) + U32(0));
    CHECK(Get(TP_OPT_LOSS_RATE) == 0);

    lower.room = 2;
    const std::string half = AwaitUpkeep();
    lower.room = MAXDWORD;
    lower.sink->OnSend(&lower);
    const std::string request = half + std::exchange(lower.sent, {});
    CHECK(request.size() == 5);
    CHECK(request[0] == TP_PDU_RTT_REQ);
    CHECK(AwaitUpkeep()[0] == TP_PDU_LOSS_PROBE);
}

TEST_CASE_FIXTURE(Scripted, "a keepalive interval that cannot be kept is refused") {
    SetKeepAlive(Accept<CTcpTPServer>(), 65);
    Arrive(ConnReq());
    for (WORD seconds : {0, 66})
        CHECK(connection->SetOption(TP_OPT_KEEPALIVE_INTERVAL, &seconds) == RV_ERROR_INVALID_ARG);
    CHECK(Get(TP_OPT_KEEPALIVE_INTERVAL) == 65);
}

TEST_CASE_FIXTURE(Scripted,
                  "a server is reported once, and what follows its request waits for the next bytes") {
    SUBCASE("TCP") {
        Accept<CTcpTPServer>();
        CHECK(Arrive(ConnReq("one") + Data("a")) == ConnResp());
        CHECK(messages.empty());
        CHECK(Arrive(ConnReq("two") + Data("") + Data("b")) == "");
    }
    SUBCASE("UDP") {
        Accept<CUdpTPServer>();
        CHECK(Arrive(ConnReq("one") + Data("a")).substr(0, 6) == ConnResp() + Hex("06"));
        CHECK(messages.empty());
        CHECK(Arrive(ConnReq("two")).substr(0, 6) == ConnResp() + Hex("06"));
        CHECK(Arrive(Hex("03 06") + U32(9) + Data("") + Data("b")) == Hex("07") + U32(9));
    }
    CHECK(results == std::vector{RV_OK});
    CHECK(messages == Strings{"a", "b"});
    std::string connectString;
    connection->GetOption(TP_OPT_TRANSPORT_CONNECT_STRING, &connectString);
    CHECK(connectString == "one");
}

TEST_CASE_TEMPLATE("a server that ends in its handshake is freed unreported", Server, CTcpTPServer,
                   CUdpTPServer) {
    for (const std::string& bytes : {Disconn(0), Data("early"), ConnResp(), std::string()}) {
        Scripted scripted;
        scripted.Accept<Server>();
        if (bytes.empty())
            scripted.lower.sink->OnDisconnect(RV_ERROR_NETWORK_SOCKET_ERROR, &scripted.lower);
        else
            scripted.Arrive(bytes);
        CHECK(scripted.lower.closeReason);
        CHECK(scripted.lower.references == 0);
        CHECK(scripted.results.empty());
    }
}

TEST_CASE("a protocol error ends an open connection") {
    const struct {
        bool udp;
        Strings arrivals;
    } cases[] = {
        {false, {Hex("10")}},
        {false, {ConnResp()}},
        {false, {Ack(0)}},
        {true, {Hex("10")}},
        {true, {ConnResp()}},
        {true, {Hex("06 01 02")}},
        {true, {Hex("04 05 61")}},
        {true, {Hex("0A 02") + U32(1)}},
        {true, {RDataFirst(0, "abc", 4), RData(1, "de")}},
        // A message longer than 64 MiB is refused as soon as it is announced, before any of it is kept.
        {false, {Hex("05") + U32(kMaxMessageLength + 1) + "abc"}},
        {true, {RDataFirst(1, "abc", kMaxMessageLength + 1)}},
        {false, {Hex("05") + U32(100 << 20) + "abc"}},
        {true, {RDataFirst(0, "abc", 100 << 20)}},
    };
    for (const auto& entry : cases) {
        CAPTURE(&entry - cases);
        Scripted scripted;
        if (entry.udp)
            scripted.Accept<CUdpTPServer>();
        else
            scripted.Accept<CTcpTPServer>();
        scripted.Arrive(ConnReq());
        for (const std::string& bytes : entry.arrivals)
            scripted.Arrive(bytes);
        CHECK(scripted.reasons == std::vector{RV_ERROR_NOT_AVAILABLE});
        CHECK(scripted.lower.closeReason == RV_ERROR_NETWORK_CONNECT_ERROR);
        CHECK(scripted.messages.empty());
    }
}

TEST_CASE_FIXTURE(Scripted, "a message of 64 MiB arrives whole, and a longer one is not sent") {
    const std::string longest = RandomBytes(kMaxMessageLength);
    SUBCASE("TCP") {
        Accept<CTcpTPServer>();
        Arrive(ConnReq());
        CHECK(Send(longest + "x") == RV_ERROR_INVALID_ARG);
        Arrive(Data(longest));
    }
    SUBCASE("UDP") {
        Accept<CUdpTPServer>();
        Arrive(ConnReq());
        CHECK(Send(longest + "x", UDP_SEND_RELIABLE) == RV_ERROR_INVALID_ARG);
        Arrive(RDataFirst(0, longest.substr(0, MAX_UDP_PACAKGE), kMaxMessageLength));
        for (uint32_t at = MAX_UDP_PACAKGE, sequence = 1; at < longest.size(); at += MAX_UDP_PACAKGE)
            Arrive(RData(sequence++, longest.substr(at, MAX_UDP_PACAKGE)));
    }
    CHECK(reasons.empty());
    CHECK((messages == Strings{longest}));
}

TEST_CASE_FIXTURE(Scripted, "an unreliable datagram that finds no memory leaves the caller's package alone") {
    // The next allocation of the base library on this thread fails.
    static std::atomic<DWORD> s_failingThread{0};
    static decltype(&malloc) s_realMalloc;
    const CImportHook hook("Tesmor.dll", "malloc", s_realMalloc, [](size_t aSize) {
        DWORD thread = GetCurrentThreadId();
        return s_failingThread.compare_exchange_strong(thread, 0) ? nullptr : s_realMalloc(aSize);
    });
    Accept<CUdpTPServer>();
    Arrive(ConnReq());
    lower.sent.clear();
    CDataPackage package(std::string_view("abc"));
    s_failingThread = GetCurrentThreadId();
    CHECK(connection->SendData(package) == RV_ERROR_OUT_OF_MEMORY);
    CHECK(s_failingThread == 0);
    CHECK(package.GetPackageLength() == 3);
    CHECK(connection->SendData(package) == RV_OK);
    CHECK(lower.sent == Data("abc"));
}

TEST_CASE_FIXTURE(
    Scripted,
    "a UDP client waits for its response through the traffic that overtook it, and asks once more") {
    const auto client = Call<CUdpTPClient>();
    CHECK(Arrive(Data("lost") + RData(0, "again") + Ack(0) + Nak({0}) + RData(1, "more")) == ConnReq());
    CHECK(results.empty());
    // It measures the round trip, asks for what it could not take, and repeats its request so that the
    // server measures too.
    const std::string answer = Arrive(ConnResp());
    CHECK(answer[0] == TP_PDU_RTT_REQ);
    CHECK(answer.substr(5) == Nak({0, 1}) + ConnReq());
    CHECK(Arrive(ConnResp() + RData(0, "again") + RData(1, "more")) == "");
    CHECK(results == std::vector{RV_OK});
    CHECK(messages == Strings{"again", "more"});
    // The server measured behind whatever the opening sent; once the client's own answer is back, it asks
    // once more, and only once.
    const std::string echoed = answer.substr(1, 4);
    CHECK(Arrive(std::string(1, TP_PDU_RTT_RESP) + echoed) == ConnReq());
    CHECK(Arrive(std::string(1, TP_PDU_RTT_RESP) + echoed) == "");
}

TEST_CASE_FIXTURE(Scripted, "a UDP connection asks for the round trip every 100 ms until it is answered") {
    CSmartPointerT<CUdpTPClient> client;
    SUBCASE("the client, once open") {
        client = Call<CUdpTPClient>();
        SetKeepAlive(*client, 1);
        CHECK(std::exchange(lower.sent, {}) == ConnReq());
        CHECK(Arrive(ConnResp()).substr(5) == ConnReq());
    }
    SUBCASE("the server, once open") {
        SetKeepAlive(Accept<CUdpTPServer>(), 1);
        CHECK(Arrive(ConnReq()).substr(0, 5) == ConnResp());
    }
    std::string request;
    for (int copy = 0; copy < 3; ++copy) {
        request = AwaitUpkeep();
        CHECK(request.size() == 5);
        CHECK(request[0] == TP_PDU_RTT_REQ);
    }
    Arrive(std::string(1, TP_PDU_RTT_RESP) + request.substr(1));
    // Then only the periodic tick, a second after opening, measures again.
    CHECK(AwaitUpkeep()[0] == TP_PDU_LOSS_PROBE);
}

TEST_CASE_FIXTURE(Scripted, "a UDP connection that is never answered asks for the round trip ten times") {
    SetKeepAlive(Accept<CUdpTPServer>(), 3);
    std::string sent = Arrive(ConnReq());
    int requests = 0;
    // Until the periodic tick, which probes for what was sent meanwhile.
    for (size_t at = 0;; sent += AwaitUpkeep()) {
        for (; at < sent.size(); at += sent[at] == TP_PDU_LOSS_PROBE ? 9 : 5) {
            if (sent[at] == TP_PDU_LOSS_PROBE) {
                CHECK(requests == 10);
                return;
            }
            REQUIRE((sent[at] == TP_PDU_CONN_RESP || sent[at] == TP_PDU_RTT_REQ));
            requests += sent[at] == TP_PDU_RTT_REQ;
        }
    }
}

TEST_CASE_TEMPLATE("a disconnect PDU fails the client's handshake", Client, CTcpTPClient, CUdpTPClient) {
    Scripted scripted;
    const auto client = scripted.Call<Client>();
    scripted.Arrive(Disconn(4242));
    CHECK(scripted.results == std::vector{RV_ERROR_NETWORK_CONNECT_ERROR});
}

TEST_CASE_FIXTURE(Scripted, "a keepalive interval set during the TCP handshake limits it") {
    const auto client = Call<CTcpTPClient>();
    SetKeepAlive(*client, 1);
    CHECK(PumpUntil([&] { return !results.empty(); }));
    CHECK(results == std::vector{RV_ERROR_NETWORK_CONNECT_TIMEOUT});
    CHECK(lower.closeReason == RV_ERROR_NETWORK_CONNECT_TIMEOUT);
}

TEST_CASE_FIXTURE(Scripted,
                  "a TCP client opens on a network thread, and closes there wherever it is released") {
    {
        const auto client = Call<CTcpTPClient>();
        Arrive(ConnResp());
    }
    RunOn(networkThread, [] {});
    CHECK(results == std::vector{RV_OK});
    connection.Reset();
    CHECK(PumpUntil([&] { return lower.references == 0; }));
    CHECK(lower.closeThread == networkThread->GetId());
}

TEST_CASE_FIXTURE(Scripted, "what a UDP connection sends and what it refuses") {
    Accept<CUdpTPServer>();
    Arrive(ConnReq());
    const std::string longest(1455, 'x');
    CHECK(Send(longest + "x") == RV_ERROR_INVALID_ARG);
    CHECK(Send("") == RV_ERROR_INVALID_STATE);
    CHECK(Send("x", 1) == RV_ERROR_NOT_IMPLEMENTED);
    CHECK(Send("", UDP_SEND_RELIABLE) == RV_OK);
    CHECK(Send(longest, UDP_SEND_UNRELIABLE) == RV_OK);
    CHECK(Send("x", UDP_SEND_RELIABLE) == RV_OK);
    CHECK(std::exchange(lower.sent, {}) == Data(longest) + RData(0, "x"));

    CHECK(Send(std::string(200000, 'x'), UDP_SEND_RELIABLE) == RV_OK);
    CHECK(Send("x", UDP_SEND_RELIABLE) == RV_ERROR_PARTIAL_DATA);
    Arrive(Ack(2));
    CHECK(sendCalls == 0);
    Arrive(Ack(100) + Ack(101));
    CHECK(sendCalls == 1);

    connection->Disconnect(7);
    CHECK(lower.sent == Disconn(7) + Disconn(7) + Disconn(7) + Disconn(7) + Disconn(7));
    CHECK(Send("x", UDP_SEND_RELIABLE) == RV_ERROR_INVALID_STATE);
    CHECK(reasons.empty());
}
