/*
 * Checks how URL text is split into its parts, put together again after a change, and how a
 * redirect's reference is resolved against a base. Most tests are tables: each row goes through a
 * fresh CHttpUrl, or through ResolveReference with one shared base, and is compared with the parts
 * or text it should give.
 */
#include "Ravlin/message/httpurl.h"

#include "tests/support/testing.h"

TEST_CASE("a URL falls into scheme, host, port and path") {
    // The scheme comes out in lower case, while the host keeps its spelling. A port that is absent
    // or empty becomes the scheme's default, and the rebuilt text leaves the default out: 80
    // disappears from an http URL but stays in an https one. A query or fragment right after the
    // host gets a "/" in front. File URLs have no host, port 0 and backslashes in their path.
    const struct {
        std::string text, scheme, host;
        int port;
        std::string path, rebuilt;
    } cases[] = {
        {"  HTTP://H:8080/x?y#z", "http", "H", 8080, "/x?y#z", "http://H:8080/x?y#z"},
        {"https://h", "https", "h", 443, "/", "https://h/"},
        {"https://h:80/", "https", "h", 80, "/", "https://h:80/"},
        {"http://h:80/a:1", "http", "h", 80, "/a:1", "http://h/a:1"},
        {"http://u@h:/?to=ftp://x", "http", "u@h", 80, "/?to=ftp://x", "http://u@h/?to=ftp://x"},
        {"http://h:8080?q=1", "http", "h", 8080, "/?q=1", "http://h:8080/?q=1"},
        {"http://h#top", "http", "h", 80, "/#top", "http://h/#top"},
        {"http://h:65535", "http", "h", 65535, "/", "http://h:65535/"},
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
    // Ports run from 1 to 65535 and consist of digits alone. Cut to 16 bits, 65617 would become 81
    // and look valid, so the range has to be checked on the whole number.
    for (const std::string text : {"", "   ", "\thttp://h/", "ftp://h/", "/relative", "http://",
                                   "http://:80/", "http://h:74531/", "http://h:65536", "http://h:0/",
                                   "http://h:65617x", "http://h:-1/", "http://h:+80/", "http://h:8 0/"}) {
        CAPTURE(text);
        CHECK(CHttpUrl().Initialize(text) == 0);
    }
}

TEST_CASE("the text of a URL follows each change") {
    CHttpUrl url;
    REQUIRE(url.Initialize("https://a/x"));
    // The text is read after each change, so one that was kept from an earlier call would show up
    // as a mismatch.
    CHECK(url.GetUrlText() == "https://a/x");
    // With true the port is included even though it is the scheme's default.
    CHECK(url.GetHostPort(true) == "a:443");
    url.SetPort(8443);
    CHECK(url.GetUrlText() == "https://a:8443/x");
    url.SetPath("y");
    CHECK(url.GetUrlText() == "https://a:8443/y");
    // A host without a port brings back the default, so 8443 must not survive from before.
    CHECK(url.SetHostPort("b") == 1);
    CHECK(url.GetUrlText() == "https://b/y");
}

TEST_CASE("a reference is resolved against the URL it came from") {
    CHttpUrl base;
    REQUIRE(base.Initialize("http://a:8080/b/c/d;p?q#f"));
    // A relative path replaces what follows the last slash of "/b/c/d;p": "../g" goes from "/b/c/"
    // up to "/b/" and gives "/b/g". Climbing past the root stops there. A reference that starts
    // with "//" keeps only the scheme, so port 8080 is lost. "?y" keeps the path but replaces the
    // query, and an empty reference keeps both. Fragments are dropped, whichever side they come
    // from.
    const std::pair<std::string, std::string> cases[] = {
        {"g", "http://a:8080/b/c/g"},
        {"./g", "http://a:8080/b/c/g"},
        {"g/", "http://a:8080/b/c/g/"},
        {"/g", "http://a:8080/g"},
        {"//g", "http://g/"},
        {"//g:81/x?y", "http://g:81/x?y"},
        {"?y", "http://a:8080/b/c/d;p?y"},
        {"g?y", "http://a:8080/b/c/g?y"},
        {"#s", "http://a:8080/b/c/d;p?q"},
        {"g#s", "http://a:8080/b/c/g"},
        {"", "http://a:8080/b/c/d;p?q"},
        {".", "http://a:8080/b/c/"},
        {"..", "http://a:8080/b/"},
        {"../g", "http://a:8080/b/g"},
        {"../..", "http://a:8080/"},
        {"../../../g", "http://a:8080/g"},
        {"/./g", "http://a:8080/g"},
        {"/../g", "http://a:8080/g"},
        {"g.", "http://a:8080/b/c/g."},
        {"..g", "http://a:8080/b/c/..g"},
        {"./../g", "http://a:8080/b/g"},
        {"g/./h", "http://a:8080/b/c/g/h"},
        {"g/../h", "http://a:8080/b/c/h"},
        {"g;x=1/../y", "http://a:8080/b/c/y"},
    };
    for (const auto& [reference, resolved] : cases) {
        CAPTURE(reference);
        CHECK_FALSE(IsAbsoluteReference(reference));
        CHECK(ResolveReference(base, reference) == resolved);
    }
    CHECK(IsAbsoluteReference("HTTP://h/"));
    CHECK(IsAbsoluteReference("file:///C:/x"));
    // Counts as absolute although no "//" follows the colon.
    CHECK(IsAbsoluteReference("localhost:8080/x"));

    // A base without a path resolves as if its path were "/".
    CHttpUrl bare;
    REQUIRE(bare.Initialize("http://a"));
    CHECK(ResolveReference(bare, "g") == "http://a/g");
}
