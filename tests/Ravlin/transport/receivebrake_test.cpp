#include "Ravlin/core/netthreadmgr.h"
#include "tests/Ravlin/transport/lateopener.h"

using namespace test;

namespace {

// Writes a stream to a file.
struct CFileSink : ITransportSink {
    explicit CFileSink(const std::string& aPath)
        : file(CreateFileA(FullPath(aPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)) {}
    ~CFileSink() override { CloseHandle(file); }

    void OnReceive(CDataPackage& aData, ITransport*) override {
        const std::string bytes = aData.FlattenPackage();
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        size += written;
    }
    void OnSend(ITransport*) override {}
    void OnDisconnect(int, ITransport*) override { hasEnded = true; }

    HANDLE file;
    size_t size = 0;
    bool hasEnded = false;
};

} // namespace

TEST_CASE("a peer cannot fill memory while the user has yet to open its stream") {
    constexpr size_t kSent = 200 << 20;
    RunOnHost("head -c " + std::to_string(kSent) + " /dev/urandom >stream");
    CLateListener fixture(CONN_TYPE_TCP);
    CHostProcess peer(TcpPeer("connect", fixture.port, "send:stream"));
    REQUIRE(PumpUntil([&] { return bool(fixture.user.transport); }));

    PumpFor(10s);
    const size_t grown = PrivateBytes() - fixture.before;
    MESSAGE("private bytes grew by ", grown >> 10, " KiB before the open");
    CHECK(grown < CLateListener::kAllowedGrowth);

    CFileSink sink("received");
    REQUIRE(fixture.user.transport->OpenWithSink(&sink) == RV_OK);
    REQUIRE(PumpUntil([&] { return sink.hasEnded; }));
    CHECK(sink.size == kSent);
    CloseHandle(std::exchange(sink.file, INVALID_HANDLE_VALUE));
    RunOnHost("cmp stream received");
}

TEST_CASE(
    "once a message larger than the mark has been taken, what waits for a slow user is held to the mark") {
    constexpr size_t kLarge = 8 << 20;
    constexpr size_t kSmall = 1024;
    constexpr int kCount = 16384;
    // The brake's mark, the one package that it lets pass, and the rest of the read that crossed it.
    constexpr size_t kMostWaiting = (1 << 20) + kSmall + kReceiveBufferSize;
    const int port = NextPort();
    CPeer peer("tp_peer.py flood " + std::to_string(port) + " " + std::to_string(kLarge) + " " +
                   std::to_string(kSmall) + " " + std::to_string(kCount),
               port);
    CEndpoint client(CONN_TYPE_TCP_TP);
    REQUIRE(client.Connect(Loopback(port)) == RV_OK);
    CConnection& connection = client.AwaitConnection();
    REQUIRE(connection.AwaitReceived(kLarge).size() == kLarge);

    // The main thread is the user's, and handles nothing while it waits here for the flood to stall.
    REQUIRE(connection.Send("go") == RV_OK);
    REQUIRE(WaitUntil([&] { return Contains(peer.Output(), "stalled") || Contains(peer.Output(), "sent"); }));
    const int waiting = StartRavlin().GetMainThread()->GetMsgQueue()->GetPendingNum();
    MESSAGE(waiting, " messages waited for the user");
    CHECK(waiting * kSmall <= kMostWaiting);

    std::string expected(kLarge, '\0');
    for (int number = 0; number < kCount; ++number) {
        expected += {static_cast<char>(number >> 24), static_cast<char>(number >> 16),
                     static_cast<char>(number >> 8), static_cast<char>(number)};
        expected.append(kSmall - 4, static_cast<char>(number % 251));
    }
    CHECK(bool(connection.AwaitReceived(expected.size()) == expected));
    connection.Close(4242);
    CHECK(peer.AwaitOutput("disconnected 4242"));
}
