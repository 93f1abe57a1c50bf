#include "tests/support/endpoint.h"
#include "tests/support/host.h"
#include "tests/support/rawsocket.h"

namespace {

constexpr int kOpenPort = 9000;
constexpr int kSilentPort = 9001;
constexpr int kClosedPort = 9002;

struct Detection : test::CEndpoint {
    Detection() {
        REQUIRE(CTPMgr::Instance()->MConnect(detector.Receive()) == RV_OK);
        connector = detector.Get();
    }

    void Add(int aPort, DWORD aType = CONN_TYPE_TCP) {
        REQUIRE(detector->AddConnector(aType, test::Loopback(aPort), CTimeValueWrapper::s_zero) == RV_OK);
    }

    CSmartPointerT<IDetectionConnector> detector;
    test::CRawListener listener{kOpenPort};
    test::CFirewallRule silence{"tcp dport " + std::to_string(kSilentPort) + " drop"};
};

} // namespace

TEST_CASE_FIXTURE(Detection, "kinds that can't be made, refuse or outlast their share give way to the next") {
    test::CRawListener neverTried(9003);
    Add(kOpenPort, CONN_TYPE_HTTP);
    Add(kClosedPort);
    Add(kSilentPort);
    Add(kOpenPort);
    Add(9003);
    CTimeValueWrapper timeout(20);
    REQUIRE(detector->DetectConnect(this, &timeout) == RV_OK);
    REQUIRE(test::PumpUntil([&] { return listener.HasCaller(); }, 19s));
    AwaitConnection().Send("hi");
    CHECK(listener.Accept().Read(2) == "hi");
    CHECK_FALSE(neverTried.HasCaller());
}

TEST_CASE_FIXTURE(Detection, "the last failure is indicated once, and a run without kinds does not start") {
    CHECK(detector->DetectConnect(this) != RV_OK);
    Add(kOpenPort, CONN_TYPE_HTTP);
    REQUIRE(detector->DetectConnect(this) == RV_OK);
    CHECK(Results().empty());
    AwaitResult();

    Add(kClosedPort);
    REQUIRE(detector->DetectConnect(this) == RV_OK);
    AwaitResult(1);
    test::PumpFor(200ms);
    CHECK(Results() == std::vector{RV_ERROR_INVALID_ARG, RV_ERROR_NETWORK_SOCKET_ERROR});
}

TEST_CASE_FIXTURE(Detection, "a cancelled run indicates nothing, and the next one works") {
    Add(kSilentPort);
    REQUIRE(detector->DetectConnect(this) == RV_OK);
    test::PumpFor(100ms);
    detector->CancelConnect();
    REQUIRE(Connect(test::Loopback(kOpenPort)) == RV_OK);
    AwaitResult();
    CHECK(Results() == std::vector{RV_OK});
}
