/*
 * Measures TCP over loopback in two ways: the rate at which one large answer arrives, against a
 * bare socket, and the cost of an echoed message among many connections, against few. The main
 * thread starts the work and blocks on an event, while the network thread runs the sink callbacks
 * that count bytes and set that event. Each run connects before it starts the clock.
 */
#include "Ravlin/ravlin.h"
#include "bench/measure.h"
#include "tests/support/ravlin.h"
#include "tests/support/rawsocket.h"

#include <algorithm>

namespace bench {
namespace {

constexpr int kEchoPort = 8482;
constexpr int kEchoCount = 5000;
constexpr size_t kEchoSize = 64;
constexpr int kReceiveSize = 128 * 1024;

// The answer serves as a plain stream of bytes, which ends with the connection.
const std::string kStreamRequest = std::string("GET ") + CWebServer::kLargePath + " HTTP/1.0\r\n\r\n";

// Connections whose callbacks come on one network thread, while the main thread waits.
class CConnections : public IAcceptorConnectorSink, public ITransportSink {
public:
    void Connect(int aPort) {
        CSmartPointerT<IConnector>& connector = m_connectors.emplace_back();
        REQUIRE(CTPMgr::Instance()->Connect(CONN_TYPE_TCP, connector.Receive()) == RV_OK);
        REQUIRE(test::RunOnNetworkThread(
                    [&] { return connector->AsyncConnect(this, CNetAddress("127.0.0.1", aPort)); }) == RV_OK);
    }

    void Close() {
        test::RunOnNetworkThread([this] {
            for (const auto& transport : m_transports)
                transport->Disconnect(RV_ERROR_FAILURE);
            m_transports.clear();
            m_connectors.clear();
        });
    }

    // Until a callback calls Signal.
    void Wait() const {
        // The event resets itself as a wait ends, so each wait takes one signal, and two signals
        // before a wait count as one.
        REQUIRE(WaitForSingleObject(m_signal.Get(), test::kPatience.count()) == WAIT_OBJECT_0);
    }

    // Each new connection gives a signal.
    void OnConnectIndication(int aResult, ITransport* aTransport, IAcceptorConnectorId*) override {
        // A failed connection gives no signal, so it shows up as a Wait that runs out of patience.
        if (RV_FAILED(aResult) || RV_FAILED(aTransport->OpenWithSink(this)))
            return;
        m_transports.emplace_back(aTransport);
        Signal();
    }

    void SendToAll(std::string_view aBytes) {
        test::RunOnNetworkThread([&] {
            for (const auto& transport : m_transports) {
                CDataPackage package(aBytes);
                transport->SendData(package);
            }
        });
    }

    void OnSend(ITransport*) override {}
    void OnDisconnect(int, ITransport*) override {}

protected:
    void Signal() { SetEvent(m_signal.Get()); }

private:
    const CKernelHandle m_signal{CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    std::vector<CSmartPointerT<IConnector>> m_connectors;
    std::vector<CSmartPointerT<ITransport>> m_transports;
};

class CStreamReader final : public CConnections {
public:
    void OnReceive(CDataPackage& aData, ITransport*) override { received += aData.GetPackageLength(); }
    void OnDisconnect(int, ITransport*) override { Signal(); }

    size_t received = 0;
};

// Either end of the echo: it sends back what comes, and signals when it has had its share.
class CReflector final : public CConnections {
public:
    void OnReceive(CDataPackage& aData, ITransport* aTransport) override {
        // The share is counted over all the connections together: 5000 * 64 = 320000 bytes. The
        // message that reaches it is still sent back, since the other end needs it for its own
        // share. Later ones are dropped, which lets the echo die out and keeps Signal to one call
        // here.
        if (m_received >= kEchoCount * kEchoSize)
            return;
        m_received += aData.GetPackageLength();
        aTransport->SendData(aData);
        if (m_received >= kEchoCount * kEchoSize)
            Signal();
    }

private:
    size_t m_received = 0;
};

double ToRate(size_t aReceived, const CStopwatch& aWatch) {
    const double rate = aReceived / kMegabyte / aWatch.GetSeconds();
    // The response headers count too, so a whole answer exceeds kLargeSize, and one cut short
    // fails here instead of giving a rate.
    REQUIRE(aReceived > CWebServer::kLargeSize);
    return rate;
}

double Receive() {
    CStreamReader reader;
    reader.Connect(CWebServer::kPort);
    reader.Wait();
    const CStopwatch watch;
    reader.SendToAll(kStreamRequest);
    // The same event now stands for the end of the connection, which comes after the last bytes
    // are counted, so the total can be read here.
    reader.Wait();
    const double rate = ToRate(reader.received, watch);
    reader.Close();
    return rate;
}

// The reference: one read for each message, with the system's own socket settings.
double ReceiveBare() {
    const CWindowHandle window(
        CreateWindowW(L"STATIC", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr));
    const CHandleT<test::SocketTraits> stream(socket(AF_INET, SOCK_STREAM, 0));
    const sockaddr_in server = CNetAddress("127.0.0.1", CWebServer::kPort).GetSockAddr();
    REQUIRE(connect(stream.Get(), reinterpret_cast<const sockaddr*>(&server), sizeof(server)) == 0);
    // This makes the socket nonblocking, so the blocking connect has to come first.
    REQUIRE(WSAAsyncSelect(stream.Get(), window.Get(), WM_APP, FD_READ | FD_CLOSE) == 0);
    std::vector<char> buffer(kReceiveSize);
    size_t received = 0;

    const CStopwatch watch;
    send(stream.Get(), kStreamRequest.data(), static_cast<int>(kStreamRequest.size()), 0);
    for (MSG message; GetMessageW(&message, window.Get(), WM_APP, WM_APP) > 0;) {
        const bool isClosed = WSAGETSELECTEVENT(message.lParam) == FD_CLOSE;
        int count;
        // One read per FD_READ is enough, since recv arms the next notification if bytes remain.
        // After FD_CLOSE the loop drains the socket until recv gives 0 or an error, and max keeps
        // that -1 out of the sum.
        do {
            count = recv(stream.Get(), buffer.data(), kReceiveSize, 0);
            received += std::max(count, 0);
        } while (isClosed && count > 0);
        if (isClosed)
            break;
    }
    return ToRate(received, watch);
}

// Gives the microseconds for one message there and back, with one under way on every connection.
double Echo(int aConnections) {
    CReflector server, clients;
    CSmartPointerT<IAcceptor> acceptor;
    REQUIRE(CTPMgr::Instance()->Listen(CONN_TYPE_TCP, acceptor.Receive()) == RV_OK);
    REQUIRE(test::RunOnNetworkThread([&] {
                return acceptor->StartListen(&server, CNetAddress("127.0.0.1", kEchoPort));
            }) == RV_OK);
    for (int i = 0; i < aConnections; ++i) {
        clients.Connect(kEchoPort);
        // Both ends must report before the next connection starts, because signals of several
        // connections could merge in one event and leave a later wait without its own.
        clients.Wait();
        server.Wait();
    }

    const CStopwatch watch;
    clients.SendToAll(std::string(kEchoSize, 'e'));
    clients.Wait();
    // The elapsed time is shared out over the messages of all connections: 0.1 s in all gives 20
    // us, however many were under way at once.
    const double cost = watch.GetSeconds() * 1e6 / kEchoCount;

    // The sinks are locals that callbacks use, so the connections are ended on the network thread
    // before this function returns.
    clients.Close();
    server.Close();
    test::RunOnNetworkThread([&] {
        acceptor->StopListen(RV_OK);
        acceptor.Reset();
    });
    return cost;
}

} // namespace

TEST_CASE_FIXTURE(CWebServer, "receive") {
    test::StartRavlin();
    Report("TCP receive on a network thread", "MB/s", "WSAAsyncSelect", Compare(Receive, ReceiveBare),
           {Target::RATIO, Target::AT_LEAST, 0.8});
}

TEST_CASE("echo") {
    test::StartRavlin();
    Report("an echo among 500 connections", "us", "among 10",
           Compare([] { return Echo(500); }, [] { return Echo(10); }), {Target::RATIO, Target::AT_MOST, 2});
}

} // namespace bench
