/*
 * Compares the keys named in the program's sources and skin with those in each language's file,
 * then looks every key up and checks which arguments the formats take. The key lists come from
 * grep on the host and the texts from the loaded resources, so both the files and the lookup are
 * covered.
 */
#include "app/ui/texts.h"

#include "tests/app/ui/checks.h"
#include "tests/support/host.h"

#include <map>

using namespace test;

namespace {

// Sorted, one on each line.
std::string FindKeys(const std::string& aFiles, const std::string& aSortOption) {
    return RunOnHost("cd '" SOURCE_FOLDER "/app' && grep -rhoE '\"s\\.[a-z0-9.]+\"' " + aFiles +
                     " | tr -d '\"' | sort " + aSortOption);
}

// The types that a format takes, such as "sdf".
std::string ArgumentsOf(const std::string& aFormat) {
    std::string types;
    for (size_t at = 0; (at = aFormat.find('%', at)) != std::string::npos; ++at) {
        at = aFormat.find_first_not_of(".0123456789", at + 1);
        REQUIRE(at != std::string::npos);
        // "%ls (%d-core, %.2f GHz)" gives "sdf". A plain %s gives ?, which no expected list
        // contains, and %% gives nothing, as it takes no argument.
        if (aFormat.compare(at, 2, "ls") == 0)
            types += 's';
        else if (aFormat[at] != '%')
            types += aFormat[at] == 's' ? '?' : aFormat[at];
    }
    return types;
}

} // namespace

TEST_CASE("each language has exactly the keys in use, and formats that take the program's arguments") {
    // Keys stand here without the "s.fmt." in front. A format missing from this table makes at()
    // throw, so a new one has to be added.
    const std::map<std::string, std::string> arguments = {
        {"detect.cpu.e.1", "sdf"},       {"detect.cpu.pass.item", "sdf"},
        {"detect.mem.less.500", "d"},    {"detect.mem.gb", "f"},
        {"detect.mem.mb", "d"},          {"detect.audio.mic", "s"},
        {"detect.audio.speaker", "s"},   {"detect.video", "s"},
        {"detect.disk.less.gb", "f"},    {"detect.disk.less.10gb", "f"},
        {"detect.disk.more", "f"},       {"detect.disk.more.1", "f"},
        {"detect.display", "dds"},       {"detect.display.1", "dds"},
        {"detect.sys.err", "s"},         {"detect.sys.pass", "s"},
        {"detect.net.adapter.err", "s"}, {"detect.net.adapter.pass", "s"},
        {"detect.net", "sdd"},           {"detect.net.ok", "s"},
        {"detect.net.e.site", "s"},      {"detect.err", "d"},
        {"detect.runing.rate", "dd"},    {"detected.finished", "d"},
    };
    const std::string used = FindKeys("main.cpp ui res/skin", "-u");
    // Guards against a search that finds nothing, since two empty lists would compare equal.
    REQUIRE(Contains(used, "s.app.name"));

    for (const std::string language : kLanguages) {
        CAPTURE(language);
        // Without -u, a key that is defined twice stays twice in the list and fails the
        // comparison.
        CHECK(FindKeys("res/klorb/text/" + language + ".xml", "") == used);
        UseLanguage(language.c_str());
        for (const std::string_view name : Split(used, "\n")) {
            const std::string key(name);
            CAPTURE(key);
            const std::string text = WideToUtf8(Text(key.c_str()));
            CHECK((!text.empty() || key == "s.total"));
            if (StartsWith(key, "s.fmt."))
                CHECK(ArgumentsOf(text) == arguments.at(key.substr(6)));
        }
    }
}

TEST_CASE("only the Chinese of the mainland and of Taiwan leave English") {
    CHECK(std::string(GetLanguageKey(0x0804)) == "zh_CN");
    CHECK(std::string(GetLanguageKey(0x0404)) == "zh_TW");
    // 0x0C04 and 0x1004 share the primary language 0x04 with the two above, so the whole
    // identifier has to decide.
    for (const LANGID other : {0x0409, 0x0C04, 0x1004, 0x0407})
        CHECK(std::string(GetLanguageKey(other)) == "en_US");
}
