#include "tests/Ravlin/transport/lateopener.h"

#include <cstdlib>

using namespace test;

namespace {

// Notes the numbers that the flooding peer puts in front of its datagrams.
struct CNumberSink : ITransportSink {
    void OnReceive(CDataPackage& aData, ITransport*) override {
        const std::string bytes = aData.FlattenPackage();
        REQUIRE(bytes.size() >= 4);
        numbers.push_back(static_cast<unsigned char>(bytes[0]) << 24 |
                          static_cast<unsigned char>(bytes[1]) << 16 |
                          static_cast<unsigned char>(bytes[2]) << 8 | static_cast<unsigned char>(bytes[3]));
    }
    void OnSend(ITransport*) override {}
    void OnDisconnect(int, ITransport*) override {}

    std::vector<unsigned long> numbers;
};

// The figure that the log gives after aText, or 0.
unsigned long LoggedCount(const std::string& aText) {
    const std::string log = ReadLog();
    const size_t found = log.rfind(aText);
    return found == std::string::npos ? 0 : std::strtoul(log.c_str() + found + aText.size(), nullptr, 10);
}

} // namespace

TEST_CASE("a peer cannot fill memory with datagrams while the user has yet to open, and the drops are told") {
    constexpr unsigned long kSent = 4000;
    CLateListener fixture(CONN_TYPE_UDP);
    CHostProcess peer("udp_peer.py flood " + std::to_string(fixture.port) + " " + std::to_string(kSent) +
                      " 50000");
    CHECK(peer.Wait() == 0);
    REQUIRE(fixture.user.transport);
    // What the network thread has read by now reaches the user thread.
    PumpFor(1s);
    const size_t grown = PrivateBytes() - fixture.before;
    MESSAGE("private bytes grew by ", grown >> 10, " KiB before the open");
    CHECK(grown < CLateListener::kAllowedGrowth);

    CNumberSink sink;
    REQUIRE(fixture.user.transport->OpenWithSink(&sink) == RV_OK);
    REQUIRE(!sink.numbers.empty());
    CHECK(sink.numbers.front() == 0);
    CHECK(std::is_sorted(sink.numbers.begin(), sink.numbers.end()));
    CHECK(std::adjacent_find(sink.numbers.begin(), sink.numbers.end()) == sink.numbers.end());

    // Receiving again, the connection tells how many it dropped meanwhile.
    constexpr char kDropped[] = "after dropping ";
    REQUIRE(PumpUntil([&] { return LoggedCount(kDropped) > 0; }));
    MESSAGE(LoggedCount(kDropped), " dropped, ", sink.numbers.size(), " delivered");
    CHECK(LoggedCount(kDropped) + sink.numbers.size() <= kSent);
}
