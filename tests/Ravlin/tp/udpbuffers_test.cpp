#include "Ravlin/tp/udpbuffers.h"

#include "Ravlin/tp/tpframing.h"
#include "tests/Ravlin/tp/wire.h"
#include "tests/support/testing.h"

#include <numeric>
#include <utility>

using namespace test;

namespace {

using Strings = std::vector<std::string>;

TPPdu Decode(const std::string& aWire) {
    CDataPackage datagram(aWire);
    TPPdu pdu;
    REQUIRE(TakeDatagramPdu(datagram, pdu));
    return pdu;
}

std::vector<uint32_t> Range(uint32_t aFirst, size_t aCount) {
    std::vector<uint32_t> numbers(aCount);
    std::iota(numbers.begin(), numbers.end(), aFirst);
    return numbers;
}

// The clock starts just before its wrap, so that every wait in these tests crosses it.
struct Buffers : IUdpBufferOwner {
    void Transmit(CDataPackage& aPdu) override {
        sent.push_back(aPdu.FlattenPackage());
        aPdu.AdvancePackageReadPtr(aPdu.GetPackageLength());
    }
    void OnReliableMessage(CDataPackage& aMessage) override {
        delivered.push_back(aMessage.FlattenPackage());
    }
    void OnReliableProbe(const TPPdu& aPdu) override { delivered.push_back(std::to_string(aPdu.tick)); }

    void Add(uint32_t aCount, const std::string& aPayload = "x") {
        for (; aCount > 0; --aCount, ++next)
            out.Add(CPackagePtr(CDataPackage(RData(next, aPayload)).DuplicatePackage()), next, now);
    }
    void Store(uint32_t aCount, const std::string& aPayload = "x") {
        Add(aCount, aPayload);
        sent.clear();
    }
    bool Answer(const std::string& aWire) { return out.Ack(Decode(aWire), now); }
    int Receive(const std::string& aWire) { return in.RecvData(Decode(aWire), now); }

    Strings TakeSent() { return std::exchange(sent, {}); }

    std::vector<uint32_t> TakeResent() {
        std::vector<uint32_t> numbers;
        for (const std::string& pdu : TakeSent())
            numbers.push_back(Decode(pdu).sequence);
        return numbers;
    }

    // Runs the send buffer's clock to just before the wait, when nothing may go, and then to its end.
    Strings ResentAfter(uint32_t aWait) {
        out.OnTimer(now += aWait - 1);
        CHECK(TakeSent().empty());
        out.OnTimer(now += 1);
        return TakeSent();
    }

    // Names the PDUs in a NAK just before the wait, when none may go again, and then at its end.
    std::vector<uint32_t> ResentOnRequestAfter(uint32_t aWait, const std::vector<uint32_t>& aNamed) {
        now += aWait - 1;
        Answer(Nak(aNamed));
        CHECK(TakeResent().empty());
        now += 1;
        Answer(Nak(aNamed));
        return TakeResent();
    }

    Strings AnswerAfter(uint32_t aMilliseconds) {
        in.OnTimer(now += aMilliseconds);
        return TakeSent();
    }

    CUdpSendBuffer out{*this};
    CUdpRecvBuffer in{*this};
    uint32_t now = 0xFFFFFFFB;
    uint32_t next = 0;
    Strings sent;
    Strings delivered;
};

} // namespace

TEST_CASE("an answer decides what is resent and what is kept") {
    const struct {
        std::string answer;
        std::vector<uint32_t> resent;
        uint32_t oldestKept;
    } cases[] = {
        {Ack(0), {}, 2},          {Ack(5), {}, 5},
        {Ack(30), {}, 30},        {Ack(3, 0), Range(3, 17), 3},
        {Nak({4, 6}), {4, 6}, 4}, {Nak({1, 6}), {}, 2},
        {Nak({4, 3, 6}), {4}, 4}, {Nak({}), {}, 2},
    };
    for (const auto& entry : cases) {
        CAPTURE(&entry - cases);
        Buffers buffers;
        buffers.Store(30);
        buffers.Answer(Ack(2));
        buffers.now += 100;
        buffers.Answer(entry.answer);
        CHECK(buffers.TakeResent() == entry.resent);
        // A timeout sends the oldest that is kept again, and the newest.
        buffers.out.OnTimer(buffers.now + CResendClock::kMaxTimeoutMs);
        CHECK(buffers.TakeResent() == (entry.oldestKept < 30 ? std::vector<uint32_t>{entry.oldestKept, 29}
                                                             : std::vector<uint32_t>{}));
    }
}

TEST_CASE("the resend timeout follows the round trip, doubles on each loss, and falls back on a new one") {
    CResendClock clock;
    CHECK(clock.GetTimeout() == 1000);
    const auto settle = [&](uint32_t aRoundTrip) {
        for (int i = 0; i < 60; ++i)
            clock.AddSample(aRoundTrip);
    };
    settle(50);
    CHECK(clock.GetTimeout() == CResendClock::kMinTimeoutMs);
    settle(400);
    CHECK(clock.GetSmoothedRtt() == 400);
    CHECK(clock.GetTimeout() == 400 + CResendClock::kGranularityMs);
    // A jump moves the mean by an eighth, and shows whole as variation.
    clock.AddSample(1000);
    CHECK(clock.GetSmoothedRtt() == 475);
    CHECK(clock.GetTimeout() >= 475 + 600);
    CHECK(clock.GetTimeout() <= 475 + 600 + 3);

    settle(400);
    const uint32_t timeout = clock.GetTimeout();
    clock.BackOff();
    CHECK(clock.GetTimeout() == 2 * timeout);
    clock.BackOff();
    CHECK(clock.GetTimeout() == 4 * timeout);
    // However long nothing answers, the next resend is never further off than this.
    for (int i = 0; i < 40; ++i)
        clock.BackOff();
    CHECK(clock.GetTimeout() == CResendClock::kMaxBackedOffMs);
    clock.AddSample(400);
    CHECK(clock.GetTimeout() == timeout);

    // A path that slow keeps its own timeout, but it does not double.
    settle(3000);
    const uint32_t slow = clock.GetTimeout();
    CHECK(slow > CResendClock::kMaxBackedOffMs);
    clock.BackOff();
    CHECK(clock.GetTimeout() == slow);
}

TEST_CASE_FIXTURE(Buffers, "an unacknowledged PDU is resent whole after the timeout, then after twice that") {
    Store(4, "pdu");
    out.SetRoundTrip(20);
    now += 40;
    // The acknowledgement came 40 ms after the sending: the timeout is its floor.
    Answer(Ack(2));
    const uint32_t timeout = out.GetClock().GetTimeout();
    REQUIRE(timeout == CResendClock::kMinTimeoutMs);
    // The probe comes first, after two round trips and the time the receiver lets a gap be.
    CHECK(out.GetWait(now) == 2 * 40 + 30);
    CHECK(ResentAfter(2 * 40 + 30) == Strings{RData(3, "pdu")});

    CHECK(out.GetWait(now) == timeout - 110);
    CHECK(ResentAfter(timeout - 110) == Strings{RData(2, "pdu"), RData(3, "pdu")});
    CHECK(out.GetWait(now) == 2 * timeout);
    CHECK(ResentAfter(2 * timeout) == Strings{RData(2, "pdu"), RData(3, "pdu")});

    // What was resent tells nothing of the round trip, nor what waited behind it; a new PDU acknowledged
    // does, and ends the doubling.
    Answer(Ack(4));
    CHECK(out.GetClock().GetTimeout() == 4 * timeout);
    Store(1, "pdu");
    now += 40;
    Answer(Ack(5));
    CHECK(out.GetWait(now) == CUdpSendBuffer::kNothingDue);
    CHECK(out.GetClock().GetTimeout() == timeout);
}

TEST_CASE("a lost last PDU is sent again after two round trips and the receiver's patience") {
    for (const auto& [rtt, probe] : {std::pair{20u, 70u}, {40u, 140u}}) {
        CAPTURE(rtt);
        Buffers buffers;
        buffers.out.SetRoundTrip(rtt);
        buffers.Store(3);
        buffers.now += rtt;
        buffers.Answer(Ack(2));
        CHECK(buffers.ResentAfter(probe) == Strings{RData(2, "x")});
        // Once until the acknowledged point moves again: the timeout is next.
        CHECK(buffers.out.GetWait(buffers.now) == CResendClock::kMinTimeoutMs - probe);
    }
}

TEST_CASE_FIXTURE(
    Buffers, "a receiver that is silent on more than it acknowledges at once is probed until it answers") {
    // The connection still holds the round trip that it assumes at first; the acknowledgements show 5 ms.
    out.SetRoundTrip(100);
    const std::string payload(MAX_UDP_PACAKGE, 'p');
    Store(12, payload);
    now += 5;
    Answer(Ack(2));
    // Two round trips, and the patience of a receiver that measured them: 10 + 15 ms. It names a gap only on
    // an arrival once that patience is over, which may be longer than it seems here.
    for (int probe = 1; probe <= 7; ++probe) {
        CAPTURE(probe);
        CHECK(ResentAfter(25) == Strings{RData(11, payload)});
    }
    // The timeout sends the oldest and the newest; the probe goes on, its wait doubled as the timeout is.
    CHECK(ResentAfter(CResendClock::kMinTimeoutMs - 7 * 25) ==
          Strings{RData(2, payload), RData(11, payload)});
    CHECK(ResentAfter(50) == Strings{RData(11, payload)});
    CHECK(ResentAfter(50) == Strings{RData(11, payload)});
    // An answer that moves the acknowledged point begins again; what is left is acknowledged at once by a
    // receiver that has it all, so its silence asks for one probe only.
    Answer(Nak({8}));
    CHECK(TakeResent() == std::vector<uint32_t>{8});
    CHECK(ResentAfter(50) == Strings{RData(11, payload)});
    CHECK(out.GetWait(now) == 2 * CResendClock::kMinTimeoutMs - 50);
}

TEST_CASE("a PDU is resent at most once a round trip, however often it is asked for") {
    for (const auto& [rtt, gap] : {std::pair{2u, 10u}, {30u, 30u}}) {
        CAPTURE(rtt);
        Buffers buffers;
        buffers.out.SetRoundTrip(rtt);
        buffers.Store(8);
        buffers.now += gap;
        buffers.Answer(Nak({4, 6}));
        buffers.Answer(Nak({4, 6}));
        buffers.Answer(Ack(3, 0));
        CHECK(buffers.TakeResent() == std::vector<uint32_t>{4, 6, 5, 7});
        buffers.now += gap - 1;
        buffers.Answer(Nak({4}));
        CHECK(buffers.TakeResent().empty());
        buffers.now += 1;
        buffers.Answer(Nak({4}));
        CHECK(buffers.TakeResent() == std::vector<uint32_t>{4});
    }
}

TEST_CASE_FIXTURE(Buffers, "a PDU asked for again while on its way goes once that round trip is over") {
    out.SetRoundTrip(30);
    Store(8);
    now += 30;
    Answer(Nak({4, 6}));
    CHECK(TakeResent() == std::vector<uint32_t>{4, 6});
    // A receiver that names a gap at every arrival names these again before the resends reach it.
    now += 1;
    Answer(Nak({4, 6}));
    CHECK(TakeResent().empty());
    // One that then passes over 6 has it; 7 goes at once, not having gone for a round trip.
    Answer(Nak({4, 7}));
    CHECK(TakeResent() == std::vector<uint32_t>{7});
    CHECK(out.GetWait(now) == 29);
    out.OnTimer(now += 28);
    CHECK(TakeResent().empty());
    out.OnTimer(now += 1);
    CHECK(TakeResent() == std::vector<uint32_t>{4});
    // Once only, and not when acknowledged meanwhile.
    Answer(Nak({4}));
    Answer(Ack(5));
    out.OnTimer(now += 30);
    CHECK(TakeResent().empty());
}

TEST_CASE_FIXTURE(Buffers,
                  "the round trip between resends on request is the one that the acknowledgements show") {
    // The connection believes a round trip takes 100 ms; the acknowledgements show 20.
    out.SetRoundTrip(100);
    Store(3);
    now += 20;
    Answer(Ack(1));
    REQUIRE(out.GetClock().GetSmoothedRtt() == 20);
    Answer(Nak({1}));
    CHECK(TakeResent() == std::vector<uint32_t>{1});
    // Asked for again, it waits twice that.
    CHECK(ResentOnRequestAfter(40, {1}) == std::vector<uint32_t>{1});
}

TEST_CASE_FIXTURE(Buffers, "what a NAK acknowledges, and what went again, tell nothing of the round trip") {
    Store(4);
    now += 5;
    Answer(Ack(1));
    REQUIRE(out.GetClock().GetSmoothedRtt() == 5);
    // 1 waited at the receiver behind the gap that the NAK names; 2 went again.
    now += 300;
    Answer(Nak({2}));
    CHECK(TakeResent() == std::vector<uint32_t>{2});
    now += 5;
    Answer(Ack(3));
    CHECK(out.GetClock().GetSmoothedRtt() == 5);
}

TEST_CASE_FIXTURE(
    Buffers, "a PDU asked for again and again waits twice as long each time, up to 2 s, until one comes") {
    out.SetRoundTrip(20);
    Store(4);
    now += 20;
    Answer(Ack(1));
    Answer(Nak({1, 2}));
    CHECK(TakeResent() == std::vector<uint32_t>{1, 2});
    // A receiver cut off from us names them at every turn, and they never reach it.
    for (const uint32_t wait : {40u, 80u, 160u, 320u, 640u, 1280u, 2000u, 2000u}) {
        CAPTURE(wait);
        CHECK(ResentOnRequestAfter(wait, {1, 2}) == std::vector<uint32_t>{1, 2});
    }
    // Once 1 arrives, what is left goes again a round trip after its last sending.
    CHECK(ResentOnRequestAfter(20, {2}) == std::vector<uint32_t>{2});
}

TEST_CASE_FIXTURE(Buffers, "what does not fit the window leaves as acknowledgements open it") {
    const std::string payload(1024 - 7, 'x');
    Add(200, payload);
    CHECK(TakeResent() == Range(0, 128));
    CHECK_FALSE(Answer(Nak({10})));
    CHECK(TakeResent() == Range(128, 10));
    // Even what was never sent may be acknowledged.
    CHECK(Answer(Ack(150)));
    CHECK(TakeResent() == Range(150, 50));
    out.OnTimer(now += CResendClock::kMaxTimeoutMs);
    CHECK(TakeResent() == std::vector<uint32_t>{150, 199});
}

TEST_CASE_FIXTURE(Buffers, "the window holds 128 KiB, headers included") {
    const std::string payload(1024 - 7, 'x');
    Store(127, payload);
    CHECK(out.HasRoom());
    Store(1, payload);
    CHECK_FALSE(Answer(Ack(0)));
    CHECK(Answer(Ack(1)));
}

TEST_CASE_FIXTURE(Buffers, "PDUs behind a gap wait, the gap is reported, and all arrive once and in order") {
    Receive(RData(0, "a"));
    Receive(RData(3, "ef"));
    Receive(RData(2, "cd"));
    Receive(RData(2, "cd"));
    Receive(Hex("0E") + U32(4) + U16(8) + U32(42) + U32(0));
    Receive(RData(5, ""));
    CHECK(delivered == Strings{"a"});
    CHECK(TakeSent().empty());
    CHECK(AnswerAfter(1) == Strings{Ack(1)});
    CHECK(AnswerAfter(198) == Strings{Ack(1)});
    CHECK(AnswerAfter(1) == Strings{Nak({1})});

    // A gap is reported again only once the answer to the last report is overdue.
    Receive(RData(0, "a"));
    Receive(RData(6, "g"));
    CHECK(TakeSent().empty());
    CHECK(AnswerAfter(199) == Strings{Ack(1)});
    CHECK(AnswerAfter(1) == Strings{Nak({1})});

    Receive(RDataFirst(1, "b", 5));
    CHECK(delivered == Strings{"a", "bcdef", "42", "g"});
    CHECK(AnswerAfter(750) == Strings{Ack(7)});
}

TEST_CASE_FIXTURE(Buffers,
                  "a PDU that comes again is answered, at most once a delay, for its sender missed that") {
    Receive(RData(0, "a"));
    in.AnswerLate(now);
    CHECK(TakeSent() == Strings{Ack(1)});
    // That acknowledgement was lost, and the sender tries again.
    for (const uint32_t after : {0, 199}) {
        now += after;
        Receive(RData(0, "a"));
        CHECK(TakeSent().empty());
    }
    now += 1;
    Receive(RData(0, "a"));
    CHECK(TakeSent() == Strings{Ack(1)});
    Receive(RData(0, "a"));
    CHECK(TakeSent().empty());
    // The answer names a gap that is due.
    Receive(RData(2, "c"));
    now += 200;
    Receive(RData(0, "a"));
    CHECK(TakeSent() == Strings{Nak({1})});
    CHECK(delivered == Strings{"a"});
}

TEST_CASE_FIXTURE(Buffers, "a NAK names a later gap only together with the first, lest it acknowledge that") {
    Receive(RData(0, "a"));
    Receive(RData(2, "c"));
    now += 100;
    Receive(RData(4, "e"));
    CHECK(AnswerAfter(100) == Strings{Nak({1})});
    CHECK(AnswerAfter(100) == Strings{Ack(1)});
    CHECK(AnswerAfter(100) == Strings{Nak({1, 3})});
}

TEST_CASE("a gap is reported after one and a half round trips") {
    for (const auto& [rtt, delay] : {std::pair{4u, 15u}, {101u, 151u}}) {
        Buffers buffers;
        buffers.in.SetNakDelay(rtt);
        buffers.Receive(RData(1, "x"));
        CHECK(buffers.AnswerAfter(delay - 1) == Strings{Ack(0)});
        CHECK(buffers.AnswerAfter(1) == Strings{Nak({0})});
    }
}

TEST_CASE_FIXTURE(
    Buffers, "gaps reported again are reported after waits that double, up to 750 ms, until a PDU comes") {
    in.SetNakDelay(20);
    Receive(RData(0, "a"));
    Receive(RData(2, "c"));
    Receive(RData(4, "e"));
    TakeSent();
    in.AnswerLate(now += 30);
    CHECK(TakeSent() == Strings{Nak({1, 3})});
    // The sender hears the NAKs, but what it sends again does not reach us. Once the wait has grown to its
    // longest, only the first gap is named.
    const std::pair<uint32_t, std::vector<uint32_t>> naks[] = {
        {30, {1, 3}}, {60, {1, 3}}, {120, {1, 3}}, {240, {1, 3}}, {480, {1, 3}}, {750, {1}}, {750, {1}},
    };
    for (const auto& [wait, named] : naks) {
        CAPTURE(wait);
        in.AnswerLate(now += wait - 1);
        CHECK(TakeSent().empty());
        in.AnswerLate(now += 1);
        CHECK(TakeSent() == Strings{Nak(named)});
    }
    // The timer's acknowledgement in between names nothing that is not due.
    CHECK(AnswerAfter(700) == Strings{Ack(1)});
    // Something new comes: the path is back, and every gap is named again at once, then after twice the
    // delay.
    now += 100;
    Receive(RData(5, "f"));
    CHECK(TakeSent() == Strings{Nak({1, 3})});
    in.AnswerLate(now += 59);
    CHECK(TakeSent().empty());
    in.AnswerLate(now += 1);
    CHECK(TakeSent() == Strings{Nak({1, 3})});
}

TEST_CASE_FIXTURE(Buffers, "a late answer acknowledges what came in order, or reports the gap when due") {
    CHECK_FALSE(in.IsAnswerDue());
    Receive(RData(0, "a"));
    CHECK(TakeSent().empty());
    REQUIRE(in.IsAnswerDue());
    in.AnswerLate(now);
    CHECK(TakeSent() == Strings{Ack(1)});
    CHECK_FALSE(in.IsAnswerDue());

    Receive(RData(2, "c"));
    CHECK(in.IsAnswerDue());
    in.AnswerLate(now += 199);
    CHECK(TakeSent().empty());
    in.AnswerLate(now += 1);
    CHECK(TakeSent() == Strings{Nak({1})});
}

TEST_CASE("the lost end of a message is named once no gap is before it and nothing new has come") {
    const std::string piece(MAX_UDP_PACAKGE, 'm');
    // What comes at a time, or else what the owner's late call then sends.
    struct Step {
        uint32_t at;
        std::string arrival;
        Strings answers = {};
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool due;
    } cases[] = {
        {"the last of three",
         {{0, RDataFirst(0, piece, 3 * MAX_UDP_PACAKGE)},
          {0, RData(1, piece)},
          {200, "", {Ack(2)}},
          {749, "", {}},
          {750, "", {Nak({2})}}},
         true},
        {"a sender that goes on once acknowledged",
         {{0, RDataFirst(0, piece, 4 * MAX_UDP_PACAKGE)},
          {0, RData(1, piece)},
          {200, "", {Ack(2)}},
          {600, RData(2, piece)},
          {750, "", {Ack(3)}},
          {1349, "", {}},
          {1350, "", {Nak({3})}}},
         true},
        {"a gap before it, which holds a sender's window",
         {{0, RDataFirst(0, piece, 5 * MAX_UDP_PACAKGE)},
          {0, RData(2, piece)},
          {200, "", {Nak({1})}},
          {750, "", {Nak({1})}}},
         true},
        {"a length made up",
         {{0, RDataFirst(0, "x", kMaxMessageLength)},
          {200, "", {Ack(1)}},
          {750, "", {Nak(Range(1, kMaxNakCount))}}},
         true},
        {"a whole message",
         {{0, RDataFirst(0, piece, MAX_UDP_PACAKGE + 1)},
          {0, RData(1, "m")},
          {200, "", {Ack(2)}},
          {750, "", {}}},
         false},
    };
    for (const auto& row : cases) {
        CheckRow(row.name, [&] {
            Buffers buffers;
            const uint32_t start = buffers.now;
            for (const Step& step : row.steps) {
                CAPTURE(step.at);
                buffers.now = start + step.at;
                if (step.arrival.empty())
                    buffers.in.AnswerLate(buffers.now);
                else
                    buffers.Receive(step.arrival);
                CHECK(buffers.TakeSent() == step.answers);
            }
            CHECK(buffers.in.IsAnswerDue() == row.due);
        });
    }
}

TEST_CASE_FIXTURE(Buffers, "every 8 KiB in order are acknowledged at once") {
    for (uint32_t sequence = 0; sequence < 20; ++sequence)
        Receive(RData(sequence, std::string(1024, 'x')));
    CHECK(TakeSent() == Strings{Ack(8), Ack(16)});
}

// A whole message sent at once may lose hundreds of PDUs to a full socket.
TEST_CASE("every gap that is due is named at once, in NAKs of 255 numbers that each begin with the first") {
    std::vector<uint32_t> gaps = Range(0, 16);
    gaps.insert(gaps.end(), {17, 18, 20});
    Strings manyGaps;
    for (uint32_t first = 1; first < 2000; first += 254) {
        std::vector<uint32_t> numbers = Range(first, std::min<uint32_t>(254, 2000 - first));
        numbers.insert(numbers.begin(), 0);
        manyGaps.push_back(Nak(numbers));
    }
    const std::pair<std::vector<uint32_t>, Strings> cases[] = {
        {{16, 19, 21}, {Nak(gaps)}},
        {{2000}, manyGaps},
        {{0xFFFFFFF0}, {Ack(0)}},
    };
    for (const auto& [arrivals, answer] : cases) {
        Buffers buffers;
        for (uint32_t sequence : arrivals)
            buffers.Receive(RData(sequence, "x"));
        CHECK(buffers.AnswerAfter(200) == answer);
    }
}

TEST_CASE("only so much waits behind a gap, and the rest is taken when it comes again") {
    for (const auto& [size, count] : {std::pair{1u, 3000u}, {60000u, 100u}}) {
        Buffers buffers;
        const std::string payload(size, 'x');
        for (uint32_t sequence = 1; sequence < count; ++sequence)
            buffers.Receive(RData(sequence, payload));
        buffers.Receive(RData(0, payload));
        CHECK(buffers.delivered.size() ==
              1 + std::min(CUdpRecvBuffer::kMaxEarlyDistance, CUdpRecvBuffer::kMaxEarlyBytes / size));

        for (uint32_t sequence = buffers.delivered.size(); sequence < count; ++sequence)
            buffers.Receive(RData(sequence, payload));
        CHECK(buffers.delivered.size() == count);
    }
}

TEST_CASE_FIXTURE(Buffers, "fragments must not exceed the announced length") {
    SUBCASE("the first") {
        CHECK(Receive(RDataFirst(0, "abc", 2)) == RV_ERROR_NOT_AVAILABLE);
    }
    SUBCASE("a later one that has waited") {
        CHECK(Receive(RData(1, "de")) == RV_OK);
        CHECK(Receive(RDataFirst(0, "abc", 4)) == RV_ERROR_NOT_AVAILABLE);
    }
    CHECK(delivered.empty());
}
