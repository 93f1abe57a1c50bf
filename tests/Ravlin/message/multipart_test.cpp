/*
 * Checks how one file is taken out of a multipart form body, given the body and its Content-Type.
 * Find runs FindUploadedFile for the field "file" and folds result, name and data into one string,
 * so a test can vary the data, the neighbouring fields or the content type and compare a single
 * value.
 */
#include "Ravlin/message/multipart.h"

#include "Tesmor/result.h"
#include "tests/support/testing.h"

namespace {

const std::string kType = "multipart/form-data; boundary=XyZ";
const std::string kFileHead =
    "--XyZ\r\nContent-Disposition: form-data; name=\"File\"; filename=\"C:\\dir/a.txt\"\r\n";
const std::string kEnd = "\r\n--XyZ--\r\n";

// "name|data", or "refused".
std::string Find(const std::string& aBody, const std::string& aType = kType) {
    // The name starts with a marker, which shows whether the call wrote to it: a field without a
    // filename leaves it alone.
    std::string name = "unchanged", data;
    return FindUploadedFile(aType, aBody, "file", name, data) == RV_OK ? name + "|" + data : "refused";
}

} // namespace

TEST_CASE("an uploaded file comes out whole") {
    // A boundary ends the data only as a complete line of its own. "a--XyZ" has no line break
    // before it, and "--XyZed" and "--XyZ--b" go on after it.
    for (const std::string data :
         {"", "\r\n", "XyZ", "a--XyZ\r\nb", "a\r\n--XyZed\r\nb", "a\r\n--XyZ--b", "\r\n\r\n"}) {
        CAPTURE(data);
        CHECK(Find(kFileHead + "\r\n" + data + kEnd) == "a.txt|" + data);
    }
    CHECK(Find(kFileHead + "\r\nx" + kEnd, "Multipart/Form-Data; boundary=\"XyZ\"; charset=utf-8") ==
          "a.txt|x");
}

TEST_CASE("other fields lend the file neither their data nor their name") {
    // The data of this field quotes name="file" and an empty line, so a plain search for that text
    // would return "no".
    const std::string other = "--XyZ\r\nContent-Disposition: form-data; name=\"file2\"; "
                              "filename=\"b\"\r\n\r\nXyZ name=\"file\"\r\n\r\nno";
    CHECK(Find(other + "\r\n" + kFileHead + "\r\nyes" + kEnd) == "a.txt|yes");
    CHECK(Find("--XyZ\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nyes\r\n" + other + kEnd) ==
          "unchanged|yes");
    CHECK(Find(other + kEnd) == "refused");
}

TEST_CASE("a malformed upload is refused") {
    // In the second row the line break before the boundary is already used up as the empty line
    // after the headers. It cannot serve as the delimiter's as well; empty data needs another one.
    for (const std::string rest :
         {"\r\nXyZ", "\r\n--XyZ--\r\n", "\r\n-XyZ--\r\n", "\r\ncut sho", "no empty line"}) {
        CAPTURE(rest);
        CHECK(Find(kFileHead + rest) == "refused");
    }
    CHECK(Find("name=\"fi") == "refused");
    // The quote that opens the filename is closed only after the headers have ended.
    CHECK(Find("name=\"file\"; filename=\"open\r\n\r\n\"" + kEnd) == "refused");
    for (const std::string type :
         {"text/plain; boundary=XyZ", "multipart/form-data", "multipart/form-data; boundary"})
        CHECK(Find(kFileHead + "\r\nx" + kEnd, type) == "refused");
}
