#include "Ravlin/transport/netaddress.h"

#include "tests/support/host.h"
#include "tests/support/ravlin.h"

TEST_CASE("an address is read from text with or without a scheme and a port") {
    test::StartRavlin();
    test::AddHostName("named.test", "127.0.2.1");
    const struct {
        std::string text;
        int result;
        std::string address;
    } cases[] = {
        {"10.1.2.3:8080", RV_OK, "10.1.2.3:8080"},
        {"255.255.255.255:1", RV_OK, "255.255.255.255:1"},
        {":5", RV_OK, "0.0.0.0:5"},
        // Every form of an address, and with a final dot a name.
        {"127.1:80", RV_OK, "127.0.0.1:80"},
        {"0x7f.0.0.05:1", RV_OK, "127.0.0.5:1"},
        {"2130706437:1", RV_OK, "127.0.0.5:1"},
        {"127.0.0.5.:1", RV_ERROR_NETWORK_DNS_FAILURE, "0.0.0.0:1"},
        {"127.0.0.256:1", RV_ERROR_NETWORK_DNS_FAILURE, "0.0.0.0:1"},
        {"named.test", RV_OK, "127.0.2.1:0"},
        {"http://named.test", RV_OK, "127.0.2.1:80"},
        {"https://named.test", RV_OK, "127.0.2.1:443"},
        {"https://named.test:8443/path", RV_OK, "127.0.2.1:8443"},
        {"unknown.test:21", RV_ERROR_NETWORK_DNS_FAILURE, "0.0.0.0:21"},
        {std::string(256, 'a') + ":80", RV_ERROR_NOT_AVAILABLE, "127.9.9.9:9"},
    };
    for (const auto& row : cases) {
        CAPTURE(row.text);
        CNetAddress address("127.9.9.9", 9);
        CHECK(address.Set(row.text.c_str()) == row.result);
        CHECK(address.GetHostPortString() == row.address);
    }
    CHECK(CNetAddress().Set(nullptr) == RV_ERROR_INVALID_ARG);
}

TEST_CASE("a host name is shown but not compared, and goes when an address is set") {
    CNetAddress address("127.0.0.1", 80);
    address.SetHostName("named.test");
    CHECK(address.GetHostPortString() == "named.test:80");
    CHECK(address == CNetAddress("127.0.0.1", 80));
    CHECK(address != CNetAddress("127.0.0.1", 81));

    CHECK(address.SetIpAddrByString("named.test") == RV_ERROR_FAILURE);
    CHECK(address.SetIpAddrByString("127.0.0.2") == RV_OK);
    CHECK(address.GetHostPortString() == "127.0.0.2:80");
}
