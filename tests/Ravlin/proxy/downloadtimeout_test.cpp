#include "tests/Ravlin/proxy/walker.h"
#include "tests/support/host.h"
#include "tests/support/ravlin.h"

TEST_CASE("a download that stalls is started again after two minutes, and its beginning is not used") {
    test::WriteFile("serve.sh", R"(read line
        printf 'HTTP/1.0 200 OK\r\n\r\nfunction FindProxyForURL() { '
        mkdir stalled 2>/dev/null && exec cat >/dev/null
        echo 'return "PROXY a"; }')");
    const test::CPeer server("socat TCP-LISTEN:8000,bind=127.0.0.1,fork EXEC:'sh serve.sh'", 8000);
    test::StartRavlin();

    const auto start = std::chrono::steady_clock::now();
    CProxyManager manager({"http://127.0.0.1:8000/wpad.dat", "", "", "", BROWSER_IE});
    CHECK(test::CWalker(manager).All(2min + test::kPatience) == "http a:80");
    CHECK(std::chrono::steady_clock::now() - start > 119s);
}
