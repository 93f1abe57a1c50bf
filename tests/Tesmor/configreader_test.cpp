/*
 * Checks a reader and writer of settings files with sections, entry by entry against files that
 * the test writes, and then by saving and reading back. Reads see a changed file at once, while
 * writes stay in memory until they are saved. The file name and the unsaved entries are shared by
 * all callers, so a case that changes them must leave them as the next one expects.
 */
#include "Tesmor/configreader.h"

#include "tests/support/host.h"

#include <climits>

namespace {

constexpr char kFile[] = "conf/setup.cfg";

// The string is built from the returned length, so a wrong count shows up as well as a wrong text.
// The default "absent" tells a missing entry from an empty one.
std::string GetString(const char* aSection, const char* aKey) {
    char value[2000];
    return {value, CConfigReader::GetStringParam(aSection, aKey, value, sizeof(value), "absent")};
}

} // namespace

TEST_CASE("a value loses its quotes and one final semicolon") {
    // One semicolon goes in all, and one outside the quotes comes first: "a;" in quotes gives a,
    // but with another semicolon behind the quotes it gives a; instead. Quotes go only as a
    // matching pair around the whole value.
    const std::pair<std::string, std::string> cases[] = {
        {R"("8080";)", "8080"},   {"' a b '", "a b"},   {"a;;", "a;"}, {R"("a;")", "a"}, {R"("a;";)", "a;"},
        {R"("x";y)", R"("x";y)"}, {R"("x')", R"("x')"}, {"\"", "\""},  {"a=b", "a=b"},   {"", ""},
    };
    for (const auto& [written, read] : cases) {
        test::WriteFile(kFile, "[Net]\r\n\tPort = " + written + " \r\n");
        CHECK(GetString("net", "PORT") == read);
    }
}

TEST_CASE("only the entries of the first section of that name count") {
    // With "long=" the x's make a line of 1023 characters, and "hidden=1" follows on that same
    // line. It must neither lengthen the value nor be read as an entry of its own.
    test::WriteFile(kFile, "early=1\n[a]\n#comment=1\ntwice=1\ntwice=2\nlong=" + std::string(1018, 'x') +
                               "hidden=1\n[b]\nother=1\n[a]\nlate=1\n[c]\nlast=1");
    for (const char* key : {"early", "#comment", "hidden", "other", "late"})
        CHECK(GetString("a", key) == "absent");
    CHECK(GetString("a", "twice") == "1");
    CHECK(GetString("a", "long").size() == 1018);
    CHECK(GetString("c", "last") == "1");
    CHECK(GetString(nullptr, "early") == "absent");
}

TEST_CASE("a text is cut to the buffer, and no buffer takes nothing") {
    test::WriteFile(kFile, "[a]\nb=abcdef\n");
    char buffer[] = "??????";
    // A size of 0 leaves no room even for the terminator, so nothing may be written.
    CHECK(CConfigReader::GetStringParam("a", "b", buffer + 1, 0, "default") == 0);
    CHECK(CConfigReader::GetStringParam("a", "none", buffer, 4, nullptr) == 0);
    CHECK(std::string(buffer) == "??????");
    // Of the four bytes one is for the terminator, so three characters are stored and counted. The
    // question marks behind them must survive.
    CHECK(CConfigReader::GetStringParam("a", "b", buffer, 4) == 3);
    CHECK(std::string(buffer, 6) == std::string("abc\0??", 6));
}

TEST_CASE("what is no number or truth value gives the default") {
    test::WriteFile(kFile, "[a]\nword=abc\nmixed=-12abc\nwide=65537\nyes=TRUE\none=1\n");
    CHECK(CConfigReader::GetIntParam("a", "word", 7) == 7);
    CHECK(CConfigReader::GetIntParam("a", "mixed", 7) == -12);
    // 65537 is 65536 + 1, and a WORD keeps the low 16 bits.
    CHECK(CConfigReader::GetWordParam("a", "wide", 7) == 1);
    CHECK(CConfigReader::GetLongLongParam("a", "none", 7) == 7);
    CHECK(CConfigReader::GetBOOLParam("a", "yes", 7) == 1);
    CHECK(CConfigReader::GetBOOLParam("a", "one", 7) == 7);
}

TEST_CASE("saving makes the folder and replaces the file, and everything reads back the same") {
    test::RunOnHost("rm -rf conf");
    CConfigReader::WriteStringParam("n", "text", "first");
    CConfigReader::WriteStringParam("n", "text", "second");
    CConfigReader::WriteDWORDParam("n", "big", 4000000000);
    CConfigReader::WriteLongLongParam("n", "least", LLONG_MIN);
    CConfigReader::WriteBOOLParam("B", "no", 0);
    CHECK(CConfigReader::WriteStringParam("n", "null", nullptr) == 0);
    CConfigReader::Save();
    CConfigReader::Save();

    // Sections and keys come out sorted, not in the order of writing. The null value left no
    // entry, and the second save changed nothing.
    CHECK(test::ReadFile(kFile) ==
          "[B]\r\nno=false\r\n[n]\r\nbig=4000000000\r\nleast=-9223372036854775808\r\ntext=second\r\n");
    CHECK(CConfigReader::GetDWordParam("n", "big") == 4000000000);
    CHECK(CConfigReader::GetLongLongParam("n", "least") == LLONG_MIN);
    CHECK(CConfigReader::GetBOOLParam("B", "no", 1) == 0);

    CConfigReader::WriteDWORDParam("a", "b", 7);
    // Clearing deletes the file but keeps the entry not yet saved. Those saved earlier don't come
    // back.
    CConfigReader::Clear();
    CHECK(!test::FileExists(kFile));
    CConfigReader::Save();
    CHECK(test::ReadFile(kFile) == "[a]\r\nb=7\r\n");
}

TEST_CASE("the file can be given another name, and its path never outgrows the buffer") {
    char path[CConfigReader::kPathSize + 1] = {};
    CConfigReader::InitKeyName(std::string(1000, 'x').c_str());
    CConfigReader::GetConfigFileName(path);
    CHECK(std::string(path).size() == CConfigReader::kPathSize - 1);

    // The name holds for the whole process, so it is set back to the one in kFile. A null must
    // leave it as it is.
    CConfigReader::InitKeyName("setup.cfg");
    CConfigReader::InitKeyName(nullptr);
    CConfigReader::GetConfigFileName(path);
    CHECK(path == test::FullPath(kFile));
}
