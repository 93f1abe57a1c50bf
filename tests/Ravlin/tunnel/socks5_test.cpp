/*
 * Drives tunnels through a SOCKS 5 proxy on port 1081, which is a real server in the first case
 * and a listener played by the test in the others. The fixture first makes the browser profile
 * name that proxy, then starts the greeter on 9000 that stands for the destination.
 */
#include "tests/Ravlin/proxy/browserfixtures.h"
#include "tests/Ravlin/tunnel/scriptedproxy.h"
#include "tests/support/host.h"

using namespace std::string_literals;

namespace {

// Firefox names one SOCKS 5 proxy on 1081 for every destination: danted, microsocks, or the test itself.
// The settings are read once, before the first tunnel.
struct Socks5 {
    Socks5() {
        // The fixture is built anew for each case, but a function's static is initialised once, so
        // the profile is installed a single time per process.
        [[maybe_unused]] static const bool s_isConfigured = [] {
            test::InstallProfile(BROWSER_FIREFOX, test::MakePrefs({{"type", "1"},
                                                                   {"socks", "\"127.0.0.1\""},
                                                                   {"socks_port", "1081"},
                                                                   {"socks_version", "5"}}));
            return true;
        }();
        static const test::CPeer greeter("socat TCP-LISTEN:9000,fork,reuseaddr 'SYSTEM:printf hello; cat'",
                                         9000);
    }
};

} // namespace

TEST_CASE_FIXTURE(Socks5, "data passes both ways through danted and microsocks") {
    for (const std::string command : {"danted.sh 1081", "microsocks -i 127.0.0.1 -p 1081"}) {
        CAPTURE(command);
        const test::CPeer proxy(command, 1081);
        test::CEndpoint endpoint(CONN_TYPE_PROXY);
        REQUIRE(endpoint.Connect(test::Destination(18)) == RV_OK);
        test::CheckEcho(endpoint);
    }
}

TEST_CASE_FIXTURE(Socks5, "a reply may be cut anywhere, and what follows it is the destination's") {
    // The address in the reply has no fixed size: type 1 takes four bytes, type 3 a length byte
    // and that many more, type 4 sixteen. With the two port bytes the replies are 10, 9 and 22
    // bytes long, and the tunnel must find that end itself.
    test::CheckCutReplies({{18, 1081, "\5\0\0\1ipv4\0\1"s},
                           {18, 1081, "\5\0\0\3\2xy\0\1"s},
                           {18, 1081, "\5\0\0\4sixteen bytes...\0\1"s}});
}

TEST_CASE_FIXTURE(Socks5, "a refusal or a reply that can't be read ends the tunnel") {
    // The first reply stops after the code that refuses, so the failure must not wait for the
    // rest. The second has address type 2, which SOCKS 5 does not define, so its length can't be
    // known.
    for (const std::string& reply : {"\5\5"s, "\5\0\0\2what\0\1"s})
        test::CheckRefusal({18, 1081, reply}, RV_ERROR_NETWORK_SOCKET_ERROR);
}
