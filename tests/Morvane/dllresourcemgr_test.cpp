/*
 * Packs two product folders into one zip, loads a skin from it, and checks text lookup, sized data
 * reads and failed loads.
 */
#include "Morvane/dllresourcemgr.h"

#include "tests/support/host.h"

using namespace test;

TEST_CASE("texts and data items come from the chosen product and language") {
    WriteFile("tool/text/xx.xml", R"(<Texts><Text key="s.a" value="  好 &amp; &lt;b&gt; "/></Texts>)");
    WriteFile("tool/text/broken.xml", R"(<Texts><Text key="s.a" value="a"/>)");
    WriteFile("tool/data/item", std::string("a\0c", 3));
    WriteFile("other/data/foreign", "x");
    RunOnHost("python3 -m zipfile -c own.zip tool other");
    DllResourceMgr& resources = *DllResourceMgr::instance();
    REQUIRE(resources.LoadSkinFrom(L"own.zip", "tool", "xx"));
    CHECK((std::wstring(resources.LoadStringW("s.a")) == L"  好 & <b> "));
    CHECK_FALSE(resources.LoadStringW("s.b"));

    int size = 0;
    CHECK((resources.LoadData("item", nullptr, size) && size == 3));
    std::string buffer = "....";
    // One byte too few must leave the buffer untouched. The size is not set again before the next
    // call, so the failed one has to put the needed 3 there.
    size = 2;
    CHECK_FALSE(resources.LoadData("item", buffer.data(), size));
    CHECK(buffer == "....");
    CHECK(resources.LoadData("item", buffer.data(), size));
    CHECK(buffer == std::string("a\0c.", 4));
    CHECK((!resources.LoadData("foreign", nullptr, size) && size == 0));

    CHECK_FALSE(resources.LoadSkinFrom(L"own.zip", "tool", "broken"));
    CHECK_FALSE(resources.LoadSkinFrom(L"own.zip", "tool", "absent"));
    // A failed load must also drop the texts of the skin loaded before it.
    CHECK_FALSE(resources.LoadStringW("s.a"));
}
