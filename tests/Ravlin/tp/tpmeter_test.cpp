#include "Ravlin/tp/tpmeter.h"

#include "tests/support/testing.h"

namespace {

void AnswerProbe(CTPMeter& aMeter, uint32_t aRoundTrip, uint32_t aPeerTotal) {
    const CTPMeter::ProbeSample sample = aMeter.MeasureProbe(aRoundTrip, aPeerTotal);
    aMeter.CloseInterval(sample, sample.IsTimely());
}

} // namespace

TEST_CASE("a round-trip sample counts when it is more than 20 ms off") {
    for (const auto& [sample, expected] : {std::pair{120u, 100u}, {80u, 100u}, {121u, 121u}, {79u, 79u}}) {
        CTPMeter meter;
        meter.OfferRttSample(sample);
        CHECK(meter.GetRtt() == expected);
    }
}

TEST_CASE("loss is measured since the start and since the last answer") {
    CTPMeter meter;
    meter.CountSent(1000);
    AnswerProbe(meter, 150, 710);
    // In single precision 0.29 is a little less.
    CHECK(meter.GetLossRate() == 28);
    CHECK_FALSE(meter.HasSentSinceProbe());

    // A stale answer changes no rate, but still ends the interval.
    meter.CountSent(1000);
    AnswerProbe(meter, 151, 750);
    CHECK(meter.GetLossRate() == 28);
    CHECK(meter.GetIntervalLossRate() == 28);

    meter.CountSent(2000);
    AnswerProbe(meter, 100, 2250);
    CHECK(meter.GetLossRate() == 43);
    CHECK(meter.GetIntervalLossRate() == 25);

    // Duplicates can make the peer count more than was sent.
    meter.CountSent(10);
    AnswerProbe(meter, 100, 5000);
    CHECK(meter.GetLossRate() == 0);
    CHECK(meter.GetIntervalLossRate() == 0);
}

TEST_CASE("quiet times hold across the wrap of the tick count") {
    CTPMeter meter;
    meter.CountReceived(1, 0xFFFFFF00);
    meter.NoteSendTime(0xFFFFFFF0);
    CHECK(meter.GetTimeSinceReceive(0xFFFFFF10) == 0x10);
    CHECK(meter.GetTimeSinceReceive(0x10) == 0x110);
    CHECK(meter.GetTimeSinceSend(0x10) == 0x20);
}
