/*
 * Checks how header names become shared atoms and how single lines of a message head are parsed,
 * merged and written out again. The atom tests use a list of their own, so that names added by one
 * do not count in another. The others feed lines to a request or response header manager and look
 * at the return value, 1 for taken and 0 for refused, or at the text that FlattenHeaders makes of
 * what was kept.
 */
#include "Ravlin/message/httpheader.h"

#include "tests/support/testing.h"

#include <initializer_list>

namespace {

using Atoms = CHttpAtomList;

// The header lines that come out again after these went in.
std::string Rewrite(std::initializer_list<const char*> aLines) {
    // The results of ParseHeaderLine are ignored, so a refused line shows only by its absence from
    // the text.
    CHttpResponseHeaderMgr head;
    for (const char* line : aLines)
        head.ParseHeaderLine(line);
    std::string text;
    head.FlattenHeaders(text);
    return text;
}

} // namespace

TEST_CASE("a name has one atom, whatever its case") {
    CHttpAtomList atoms;
    // Blanks around the name do not count, and a built-in name is found although adding is not
    // allowed.
    CHECK((atoms.ResolveAtom("  content-length ", false) == Atoms::kContentLength));
    CHECK_FALSE(atoms.ResolveAtom("X-Foo", false));
    const HttpAtom added = atoms.ResolveAtom("X-Foo", true);
    CHECK(std::string(added) == "X-Foo");
    // Another spelling gives the very same atom, which is why atoms can be compared directly. The
    // spelling of the first use is the one that stays.
    CHECK((atoms.ResolveAtom("x-foo", false) == added));
    CHECK_FALSE(atoms.ResolveAtom("   ", true));
}

TEST_CASE("peers can add only so many names") {
    CHttpAtomList atoms;
    CHECK_FALSE(atoms.ResolvePeerAtom(std::string(Atoms::kMaxPeerAtomLength + 1, 'x')));
    // The explicit length of 6 keeps the null byte and the x behind it. Read as a C string, this
    // would pass for the known name POST.
    CHECK_FALSE(atoms.ResolvePeerAtom(std::string_view("POST\0x", 6)));
    size_t added = 0;
    // Tries twice as many names as are allowed, so the second half has to be refused.
    for (size_t i = 0; i < 2 * Atoms::kMaxPeerAtoms; ++i)
        added += atoms.ResolvePeerAtom("X-" + std::to_string(i)) != nullptr;
    CHECK(added == Atoms::kMaxPeerAtoms);

    // With the quota used up, names that exist already are still found, whether a peer added them
    // or they are built in. Names of our own do not count towards the quota, and peers can use
    // them afterwards.
    CHECK(atoms.ResolvePeerAtom("x-0"));
    CHECK(atoms.ResolvePeerAtom("etag"));
    CHECK(atoms.ResolveAtom("X-Ours", true));
    CHECK(atoms.ResolvePeerAtom("x-ours"));
}

TEST_CASE("header lines are split, joined and written again") {
    // Repeated Accept lines are joined with a comma, while a second Host replaces the first. Each
    // header keeps the place of its first line, so Host stays ahead of Age.
    CHECK(Rewrite({"accept: a", "Host:x", "ACCEPT:  b ", "Age: 1", "Host: y"}) ==
          "Accept: a, b\r\nHost: y\r\nAge: 1\r\n");
    // Cookies are not joined, because a comma can be part of a value.
    CHECK(Rewrite({"Set-Cookie: a, 1", "Set-Cookie: b"}) == "Set-Cookie: a, 1\r\nSet-Cookie: b\r\n");
    // Blanks and tabs are trimmed at both ends of a value but kept inside it, and only the first
    // colon divides the line.
    CHECK(Rewrite({"Link:\t2=3 \t", "Vary:4\t5", "Date: 6:7"}) == "Link: 2=3\r\nVary: 4\t5\r\nDate: 6:7\r\n");
    // An empty value removes the header that was there.
    CHECK(Rewrite({"Age: 1", "Age:  "}) == "");
    CHECK(Rewrite({(std::string(Atoms::kMaxPeerAtomLength + 1, 'x') + ": 1").c_str()}) == "");
}

TEST_CASE("a header line without one clear name and value is refused") {
    // The last string is given its length of 7 so that it really ends in a null byte.
    for (const std::string& line : std::initializer_list<std::string>{
             "Age=1", "Link\t2=3", "Vary 4", "nothing", ": x", "  : x", "Age : 1", "Age\t: 1", "A ge: 1",
             "Age: 1\r2", std::string("Age: 1\0", 7)}) {
        CAPTURE(line);
        CHECK(CHttpResponseHeaderMgr().ParseHeaderLine(line) == 0);
    }
}

TEST_CASE("challenges stay apart") {
    CHttpResponseHeaderMgr head;
    head.ParseHeaderLine("Proxy-Authenticate: NTLM");
    head.ParseHeaderLine("Proxy-Authenticate: Digest a, b");
    // Joined with a line break, since "Digest a, b" has a comma of its own and a comma between the
    // two would blur where one challenge ends.
    CHECK(head.FindHeader(Atoms::kProxyAuthenticate)->value == "NTLM\nDigest a, b");
}

TEST_CASE("a status line gives version, code and reason") {
    // With nothing after the code the reason is filled in, "OK" for 204, but a blank after the
    // code means that the reason is there and empty. Blanks inside a reason stay as they are.
    const struct {
        std::string line;
        HttpVersion version;
        int status;
        std::string reason;
    } cases[] = {
        {"HTTP/1.1 404 Not Found", HTTP_VERSION_1_1, 404, "Not Found"},
        {"http/1.0 204", HTTP_VERSION_1_0, 204, "OK"},
        {"HTTP/1.1 599 ", HTTP_VERSION_1_1, 599, ""},
        {"HTTP/1.0 200 Fine  at all", HTTP_VERSION_1_0, 200, "Fine  at all"},
    };
    for (const auto& one : cases) {
        CAPTURE(one.line);
        CHttpResponseHeaderMgr head;
        // ParseLine wants the line with its CR LF, whereas ParseHeaderLine above takes it without.
        REQUIRE(head.ParseLine(one.line + "\r\n") == 1);
        CHECK(head.GetVersion() == one.version);
        CHECK(head.GetStatusCode() == one.status);
        CHECK(head.GetReason() == one.reason);
    }
}

TEST_CASE("a first line that lacks a field is refused") {
    // The version must be 1.0 or 1.1 and the code exactly three digits, with one blank before it
    // and a blank or the line's end after it. The hundred nines must not overflow into some valid
    // number.
    for (const std::string& line :
         std::initializer_list<std::string>{"",
                                            "H",
                                            "ICY 200 OK",
                                            "HTTP",
                                            "HTTP ",
                                            "HTTP/1",
                                            "HTTP/1.1",
                                            "HTTP/1.1 ",
                                            "HTTP/2.0 200",
                                            "HTTP 200 Fine",
                                            "HTTP/1.10 200 OK",
                                            "HTTP/1.1 -200 OK",
                                            "HTTP/1.1 2 OK",
                                            "HTTP/1.1 20 OK",
                                            "HTTP/1.1 2000",
                                            "HTTP/1.1 200OK",
                                            "HTTP/1.1  200 OK",
                                            "HTTP/1.1\t200 OK",
                                            "HTTP/1.1 +20 OK",
                                            "HTTP/1.1 " + std::string(100, '9') + " OK",
                                            "HTTP/1.1 200 O\rK"}) {
        CAPTURE(line);
        CHttpResponseHeaderMgr head;
        CHECK(head.ParseLine(line + "\r\n") == 0);
        // A refused line must not leave a half-read status behind.
        CHECK(head.GetStatusCode() == HTTP_CODE_NONE);
    }
    for (const std::string line :
         {"GET", "GET /", " / HTTP/1.1", "GET  HTTP/1.1", "GET / HTTP/1.2", "GET / HTTP/1.1 "}) {
        CAPTURE(line);
        CHECK(CHttpRequestHeaderMgr().ParseLine(line + "\r\n") == 0);
    }
    // A bare LF does not end a request line. An unknown method and a protocol name in lower case
    // are fine, though.
    CHECK(CHttpRequestHeaderMgr().ParseLine("GET / HTTP/1.1\n") == 0);
    CHECK(CHttpRequestHeaderMgr().ParseLine("BREW /pot http/1.0\r\n") == 1);
}
