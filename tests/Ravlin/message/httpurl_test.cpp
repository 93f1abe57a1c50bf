#include "Ravlin/message/httpurl.h"

#include "tests/support/testing.h"

TEST_CASE("a URL falls into scheme, host, port and path") {
    const struct {
        std::string text, scheme, host;
        int port;
        std::string path, rebuilt;
    } cases[] = {
        {"  HTTP://H:8080/x?y#z", "http", "H", 8080, "/x?y#z", "http://H:8080/x?y#z"},
        {"https://h", "https", "h", 443, "/", "https://h/"},
        {"https://h:80/", "https", "h", 80, "/", "https://h:80/"},
        {"http://h:0/a:1", "http", "h", 80, "/a:1", "http://h/a:1"},
        {"http://u@h:/?to=ftp://x", "http", "u@h", 80, "/?to=ftp://x", "http://u@h/?to=ftp://x"},
        {"http://h:65617x", "http", "h", 81, "/", "http://h:81/"},
        {"file:///C:/a/b.txt", "file", "", 0, "C:\\a\\b.txt", "file:///C:\\a\\b.txt"},
        {"file://C:/a/b.txt", "file", "", 0, "C:\\a\\b.txt", "file:///C:\\a\\b.txt"},
        {"file://server/share/x", "file", "", 0, "share\\x", "file:///share\\x"},
        {"file://C:\\x", "file", "", 0, "C:\\x", "file:///C:\\x"},
    };
    for (const auto& one : cases) {
        CAPTURE(one.text);
        CHttpUrl url;
        REQUIRE(url.Initialize(one.text) == 1);
        CHECK(url.GetScheme() == one.scheme);
        CHECK(url.GetHost() == one.host);
        CHECK(url.GetPort() == one.port);
        CHECK(url.GetPath() == one.path);
        CHECK(url.GetUrlText() == one.rebuilt);
    }
}

TEST_CASE("other texts are no URLs") {
    for (const std::string text :
         {"", "   ", "\thttp://h/", "ftp://h/", "/relative", "http://", "http://:80/"}) {
        CAPTURE(text);
        CHECK(CHttpUrl().Initialize(text) == 0);
    }
}

TEST_CASE("the text of a URL follows each change") {
    CHttpUrl url;
    REQUIRE(url.Initialize("https://a/x"));
    CHECK(url.GetUrlText() == "https://a/x");
    CHECK(url.GetHostPort(true) == "a:443");
    url.SetPort(8443);
    CHECK(url.GetUrlText() == "https://a:8443/x");
    url.SetPath("y");
    CHECK(url.GetUrlText() == "https://a:8443/y");
    CHECK(url.SetHostPort("b") == 1);
    CHECK(url.GetUrlText() == "https://b/y");
}
