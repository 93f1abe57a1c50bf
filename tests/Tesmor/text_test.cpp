#include "Tesmor/text.h"

#include "Tesmor/stringwrapper.h"
#include "tests/support/testing.h"

TEST_CASE("a null C string is the empty string") {
    CStringWrapper text(nullptr);
    CHECK(text.empty());
    text = "something";
    text = nullptr;
    CHECK(text.empty());
}

TEST_CASE("searching, trimming and splitting hold at the ends of the text") {
    CHECK(!EqualsNoCase("[", "{"));
    CHECK(!StartsWithNoCase("ab", "ABC"));
    CHECK(!EndsWithNoCase("bc", "ABC"));
    CHECK(FindNoCase("abAB", "Ab", 1) == 2);
    CHECK(FindNoCase("ab", "b", 3) == std::string_view::npos);
    CHECK(Trim(" \t a b\r\n") == "a b");
    CHECK(Trim("  ").empty());
    CHECK(Split(";a,;b c,", ",;") == std::vector<std::string_view>{"a", "b c"});
}

TEST_CASE("a number is all of the text or nothing") {
    CHECK(ParseNumber<unsigned short>("65535") == 65535);
    CHECK(ParseNumber<int>("-fF", 16) == -255);
    for (const char* text : {"", "65536", "-1", "+1", " 1", "1 ", "0x1"}) {
        CAPTURE(text);
        CHECK(!ParseNumber<unsigned short>(text));
    }
}

TEST_CASE("conversion between wide and narrow text keeps every character") {
    const std::wstring wide(L"\u4e2d\0\U0001f600", 4);
    CHECK(WideToUtf8(wide) == std::string("\xe4\xb8\xad\0\xf0\x9f\x98\x80", 8));
    CHECK(Utf8ToWide(WideToUtf8(wide)) == wide);
    CHECK(WideToAnsi({}).empty());
}
