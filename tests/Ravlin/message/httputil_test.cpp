/*
 * Checks three small helpers: the parser for Content-Range values, the conversions between narrow
 * and wide text, and a data block that reads from memory it does not own.
 */
#include "Ravlin/message/httputil.h"

#include "Ravlin/message/utilobj.h"
#include "Tesmor/result.h"
#include "tests/support/testing.h"

#include <memory>

TEST_CASE("a content range is read only when it makes sense") {
    const auto range = ParseContentRange("bytes 5000000000-5999999999/6000000000");
    REQUIRE(range);
    CHECK(range->begin == 5000000000);
    // The header names the last byte, while end is one past it: 5999999999 + 1. The numbers are
    // beyond 32 bits on purpose.
    CHECK(range->end == 6000000000);
    CHECK(range->total.value() == 6000000000);
    CHECK_FALSE(ParseContentRange("Bytes 0-0/*").value().total);

    // The last byte must lie below the total, so 0-10 does not fit into 10. In the final row,
    // adding 1 to the last byte would overflow a signed 64-bit number.
    for (const std::string value : {"", "bytes */10", "lines 0-1/2", "bytes 5-4/10", "bytes 0-10/10",
                                    "bytes 0-1/x", "bytes 0-9223372036854775807/*"}) {
        CAPTURE(value);
        CHECK_FALSE(ParseContentRange(value));
    }
}

TEST_CASE("text survives the way to UTF-16 and back") {
    for (const std::string text : {"", "caf\xe9"}) {
        const std::unique_ptr<wchar_t[]> wide(CharToWide(text.c_str()));
        const std::unique_ptr<char[]> narrow(WideToChar(wide.get()));
        REQUIRE(narrow);
        CHECK(narrow.get() == text);
    }
    CHECK(CharToWide(nullptr) == nullptr);
}

TEST_CASE("a borrowed block is never read past its end") {
    CNoMallocDataBlock block("hello, world", 5);
    char text[9] = {};
    unsigned long count = 0;
    CHECK(block.Read(text, 2, &count) == RV_OK);
    // After the first 2 bytes only 3 of the 5 are left, so a request for 6 gets those 3 and a
    // partial result. The literal goes on behind them, which would show an overrun.
    CHECK(block.Read(text + 2, 6, &count) == RV_ERROR_PARTIAL_DATA);
    CHECK(count == 3);
    CHECK(block.Read(text, 1, &count) == RV_ERROR_PARTIAL_DATA);
    CHECK(count == 0);
    CHECK(std::string(text) == "hello");
}
