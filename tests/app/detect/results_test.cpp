// What the checks make of the system's answers, also of those that this machine would never give.

#include "Tesmor/com.h"
#include "app/detect/cpuinfohandler.h"
#include "app/detect/devicehandlers.h"
#include "app/detect/diskspacehandler.h"
#include "app/detect/displayadapterhandler.h"
#include "app/detect/hosts.h"
#include "app/detect/ipsitehandler.h"
#include "app/detect/netadapterhandler.h"
#include "app/detect/servernethandler.h"
#include "app/detect/systeminfohandler.h"
#include "tests/support/importhook.h"
#include "tests/support/testing.h"

#include <array>

TEST_CASE("a property value reads as text") {
    const auto text = [](VARTYPE aType, LONG aBits) {
        VARIANT value{};
        value.vt = aType;
        value.lVal = aBits;
        return WideToUtf8(VariantToString(value));
    };
    CHECK(text(VT_I4, -7) == "-7");
    CHECK(text(VT_UI4, -1) == "-1");
    CHECK(text(VT_UI1, 200) == "200");
    CHECK(text(VT_BOOL, VARIANT_TRUE) == "是");
    CHECK(text(VT_BOOL, 1) == "否");
    CHECK(text(VT_BSTR, 0) == "");
    CHECK(text(VT_NULL, 5) == "");

    for (const LONG count : {0, 2}) {
        CVariant array;
        array.vt = VT_ARRAY | VT_BSTR;
        array.parray = SafeArrayCreateVector(VT_BSTR, 1, count);
        for (LONG i = 1; i <= count; ++i)
            SafeArrayPutElement(array.parray, &i, MakeBstr(i == 1 ? L"first" : L"second").Get());
        CHECK(WideToUtf8(VariantToString(array)) == (count ? "first" : ""));
    }
}

TEST_CASE("the processor's facts are those of the first instance") {
    CCpuInfoHandler cpu;
    CHECK(cpu.ReadProcessorItems({}));
    CHECK_FALSE(cpu.ReadProcessorItems({{0, {L"caption", L"name"}}}));
    CHECK(cpu.m_nCores == 0);

    CHECK(cpu.ReadProcessorItems({{0, {L"caption", L"First", L"4", L"8", L"5400", L"800"}},
                                  {1, {L"caption", L"Second", L"2", L"2", L"1000", L"800"}}}));
    CHECK(cpu.m_strCpuName == L"First");
    CHECK(cpu.m_nCores == 4);
    CHECK(cpu.m_nLogicalProcessors == 8);
    CHECK(cpu.m_ullClockHz == 5400000000);
}

TEST_CASE("a processor that WMI gives no counts for is counted by the system") {
    SYSTEM_INFO system = {};
    GetNativeSystemInfo(&system);
    const int processors = static_cast<int>(system.dwNumberOfProcessors);
    const WmiItems withoutCounts = {{0, {L"caption", L"Old", L"", L"", L"2400", L""}}};

    CCpuInfoHandler cpu;
    CHECK(cpu.ReadProcessorItems(withoutCounts));
    CHECK(cpu.m_nCores >= 1);
    CHECK(cpu.m_nCores <= processors);
    CHECK(cpu.m_nLogicalProcessors == processors);
    CHECK(cpu.m_ullClockHz == 2400000000);

    // Windows XP before SP3 has no records of the cores either.
    static decltype(&GetProcAddress) real;
    const test::CImportHook withoutRecords(
        nullptr, "GetProcAddress", real, [](HMODULE aModule, LPCSTR aName) WINAPI {
            return std::string_view(aName) == "GetLogicalProcessorInformation" ? nullptr
                                                                               : real(aModule, aName);
        });
    CCpuInfoHandler old;
    CHECK(old.ReadProcessorItems(withoutCounts));
    CHECK(old.m_nCores == processors);
    CHECK(old.m_nLogicalProcessors == processors);
}

TEST_CASE("a process's share is of the whole machine, and survives two readings in one tick") {
    constexpr uint32_t kBeforeWrap = 0xFFFFFF00;
    CProcessLoad load;
    load.Sample(7000, kBeforeWrap, 4);
    CHECK(load.Sample(7500, kBeforeWrap + 1000, 4) == 12);
    CHECK(load.Sample(7510, kBeforeWrap + 1000, 4) == 12);
    CHECK(load.Sample(9500, kBeforeWrap + 2000, 4) == 50);
    CHECK(CProcessLoad().Sample(500, 1000, 0) == 0);
}

TEST_CASE("the machine's load is rounded, and two readings at one time are no sample") {
    CMachineLoad load;
    CHECK(load.Sample(50000, 90000, 4) == 0);
    CHECK(load.Sample(52816, 91000, 4) == 30);
    CHECK_FALSE(load.Sample(52816, 91000, 4));
    CHECK(load.Sample(52816, 92000, 4) == 100);
    CHECK(load.Sample(57000, 93000, 4) == 0);
}

TEST_CASE("each sample subtracts only its own clients' share, and never goes below nothing") {
    LowestLoad lowest;
    lowest.Add(40, 5);
    lowest.Add(60, 40);
    lowest.Add(50, 0);
    CHECK(lowest.total == 40);
    CHECK(lowest.other == 20);
    lowest.Add(10, 12);
    CHECK(lowest.other == 0);
    lowest.Add(-1, 0);
    CHECK(lowest.total == -1);
    CHECK(lowest.other == 0);
}

TEST_CASE("the free space of a folder is asked of its drive or of its network share") {
    const struct {
        const wchar_t* folder;
        const wchar_t* root;
    } cases[] = {
        {L"C:\\windows", L"C:"},
        {L"D:\\", L"D:"},
        {L"\\\\server\\users\\alice\\AppData\\Roaming", L"\\\\server\\users\\"},
        {L"\\\\server\\users", L"\\\\server\\users\\"},
        {L"", L""},
        {L"C:", L""},
        {L"\\windows", L""},
        {L"C\\windows", L""},
        {L"\\\\server", L""},
        {L"\\\\server\\", L""},
        {L"\\\\server\\\\share", L""},
        {L"\\\\\\share", L""},
    };
    for (const auto& [folder, root] : cases) {
        INFO(WideToUtf8(folder));
        CHECK(GetFolderRoot(folder) == root);
    }
    CHECK(GetDriveFreeBytes(L"Q:\\absent") == 0);
    CHECK(GetDriveFreeBytes(L"\\\\absent\\share\\folder") == 0);
}

TEST_CASE("WMI's version text tells whether the system is Windows 7 or later") {
    const struct {
        const wchar_t* version;
        bool usable;
        int major, minor;
        bool win7OrLater;
    } cases[] = {
        {L"10.0.19045", true, 10, 0, true}, {L"6.3.9600", true, 6, 3, true},  {L"6.1.7601", true, 6, 1, true},
        {L"6.0.6002", true, 6, 0, false},   {L"5.1.2600", true, 5, 1, false}, {L"6.1", false, 0, 0, false},
        {L"10", false, 0, 0, false},        {L"", false, 0, 0, false},
    };
    for (const auto& c : cases) {
        INFO(WideToUtf8(c.version));
        CSystemInfoHandler system;
        CHECK(system.ReadSystemItems({{0, {L"Name", c.version, L"", L"", L"1"}}}) == c.usable);
        CHECK(system.m_strOSName == L"Name");
        CHECK(system.m_dwMajorVersion == c.major);
        CHECK(system.m_dwMinorVersion == c.minor);
        CHECK(system.m_bWin7OrLater == c.win7OrLater);
    }
}

TEST_CASE("without WMI the system is named from its version numbers") {
    constexpr DWORD kNt = VER_PLATFORM_WIN32_NT;
    const struct {
        SystemVersion version;
        const char* name;
        bool win7OrLater;
    } cases[] = {
        {{4, 0, VER_PLATFORM_WIN32_WINDOWS}, "Microsoft Windows 95", false},
        {{5, 2, kNt, true, true}, "Microsoft Windows XP Professional x64 Edition", false},
        {{5, 2, kNt, false, true}, "Microsoft Windows Server 2003", false},
        {{5, 2, kNt, false, false, true}, "Microsoft Windows Server 2003 R2", false},
        {{6, 1}, "Microsoft Windows 7", true},
        {{6, 1, kNt, false}, "Microsoft Windows Server 2008 R2", false},
        {{6, 2}, "Windows 8", true},
        {{10, 0}, "Windows 10", true},
        {{6, 4}, "", false},
        {{11, 0}, "未知操作系统", false},
    };
    for (const auto& c : cases) {
        INFO(c.version.major, ".", c.version.minor, " as \"", c.name, "\"");
        CSystemInfoHandler system;
        system.ReadSystemVersion(c.version);
        CHECK(WideToUtf8(system.m_strOSName) == c.name);
        CHECK(system.m_bWin7OrLater == c.win7OrLater);
    }
}

TEST_CASE("only a name that begins like an alias is one") {
    CHECK(IsDeviceAlias(L"Default WaveOut Device"));
    CHECK(IsDeviceAlias(L"DirectSound: Speakers"));
    for (const wchar_t* name : {L"", L"default camera", L"My Default Microphone", L"Integrated Camera"})
        CHECK_FALSE(IsDeviceAlias(name));
}

TEST_CASE("the preferred display adapter is the first external one, and never the mirror driver") {
    const auto preferred = [](const std::vector<std::array<std::wstring, 2>>& aNamesAndDacs) -> std::string {
        WmiItems items;
        for (const auto& [name, dac] : aNamesAndDacs)
            items.emplace(static_cast<int>(items.size()),
                          std::vector<std::wstring>{name, dac, L"1", L"2", L"60"});
        CDisplayAdapterHandler display;
        display.ReadControllerItems(items, 1920, 1080);
        const DisplayAdapterInfo* adapter = display.GetPreferredAdapter();
        if (!adapter)
            return "none";
        CHECK(adapter->nScreenWidth == 1920);
        CHECK(adapter->nScreenHeight == 1080);
        CHECK(adapter->nRefreshRate == 60);
        return WideToUtf8(adapter->strDescription);
    };
    CHECK(preferred({{L"Mirage Driver", L""}}) == "none");
    CHECK(preferred({{L"Mirage Driver", L""}, {L"A", L"Internal"}, {L"B", L"Internal"}}) == "A");
    CHECK(preferred({{L"A", L"Internal"}, {L"B", L"Integrated RAMDAC"}, {L"C", L"Other"}}) == "B");
    CHECK(preferred({{L"A", L"Internal"}, {L"B", L""}}) == "B");
}

TEST_CASE("WMI's physical network adapters are listed") {
    CNetAdapterHandler net;
    net.ReadAdapterItems({{0, {L"Tunnel", kWmiFalse, L"2", L"", L""}},
                          {1, {L"Wired", kWmiTrue, L"2", L"00:1A:2B:3C:4D:5E", L""}},
                          {2, {L"", kWmiTrue, L"2", L"", L""}},
                          {3, {L"Mirage Driver", kWmiTrue, L"", L"", L""}},
                          {4, {L"Of a system that can't tell", L"", L"2", L"", L""}},
                          {5, {L"Wireless", kWmiTrue, L"7", L"", L""}}});
    REQUIRE(net.m_adapters.size() == 2);
    CHECK(net.m_adapters[0].strAdapterName == L" ");
    CHECK(net.m_adapters[0].strDescription == L"Wired");
    CHECK(net.m_adapters[0].strMacAddress == L"00:1A:2B:3C:4D:5E");
    CHECK(net.m_adapters[1].strDescription == L"Wireless");
}

TEST_CASE("every adapter of the IP Helper counts, but only Ethernet ones are described") {
    IP_ADAPTER_INFO chain[3] = {};
    for (int i = 0; i < 3; ++i) {
        chain[i].Next = i < 2 ? &chain[i + 1] : nullptr;
        chain[i].Type = i == 1 ? MIB_IF_TYPE_PPP : MIB_IF_TYPE_ETHERNET;
        chain[i].AdapterName[0] = chain[i].Description[0] = static_cast<char>('A' + i);
        chain[i].AddressLength = 6;
        chain[i].Address[5] = static_cast<BYTE>(0xFA + i);
    }
    CNetAdapterHandler net;
    net.ReadAdapterChain(chain);
    std::wstring listed;
    for (const NetAdapterInfo& adapter : net.m_adapters)
        listed += adapter.strAdapterName + adapter.strDescription + adapter.strMacAddress + L";";
    CHECK(WideToUtf8(listed) == "AA00-00-00-00-00-FA;;CC00-00-00-00-00-FC;");
}

TEST_CASE("a region is cut at every bar, keeping its empty fields") {
    const auto regions = [](const std::string& aRegion) {
        CIPSiteHandler site;
        site.ReadAnswer(R"({"dataBlock": {"region": ")" + aRegion + R"("}})");
        return site.m_regions;
    };
    CHECK(regions("|a||电信|") == std::vector<std::wstring>{L"", L"a", L"", L"电信", L""});
    CHECK(regions("\\u79fb\\u52a8") == std::vector<std::wstring>{L"移动"});
}

TEST_CASE("a limit that the data item does not give keeps its default") {
    const struct {
        const char* xml;
        std::array<int, 3> lossDelayTimes;
    } cases[] = {
        {R"(<SvrDetect><ICMP lost="3" deley="50" times="20"/></SvrDetect>)", {3, 50, 20}},
        {R"(<SvrDetect><ICMP deley="50" times="many"/></SvrDetect>)", {1, 50, 100}},
        {R"(<SvrDetect><ICMP lost="3"/><Torn></SvrDetect>)", {1, 35, 100}},
        {R"(<Other><ICMP lost="3"/></Other>)", {1, 35, 100}},
        {"<SvrDetect/>", {1, 35, 100}},
        {"", {1, 35, 100}},
    };
    for (const auto& c : cases) {
        INFO(c.xml);
        CServerNetHandler check;
        check.ReadLimits(c.xml);
        CHECK(std::array{check.m_nLostLimit, check.m_nDelayLimit, check.m_nPingTimes} == c.lossDelayTimes);
    }
}

TEST_CASE("the hosts come from the configuration file, or else are the built-in ones") {
    CHECK(GetDownloadHost() == "download.talvex.example");
    test::WriteFile("conf/setup.cfg", "[Hosts]\ntrueip =\ndownload = files.example:8080\n");
    CHECK(GetTrueIpHost() == "trueip.talvex.example");
    CHECK(GetDownloadHost() == "files.example:8080");
}
