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
