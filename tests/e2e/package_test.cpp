/*
 * Checks the release from the outside: the size and contents of the zip, the headers and imports
 * of its binaries, and the installed libraries as another program would use them. The first three
 * tests look into the unpacked folder with host tools. The last one installs into sdk, builds the
 * example there and runs it.
 */
#include "Tesmor/text.h"
#include "tests/e2e/unpacked.h"

#include <set>

using namespace test;

namespace {

constexpr const char* kBinaries[] = {"KLORB.exe", "Ravlin.dll", "RavlinPac.exe", "Tesmor.dll"};

std::string InPackage(const std::string& aName) {
    return Unpacked::kFolder + ("/" + aName);
}

// Each as "library function", but for those from our own libraries.
std::string ListSystemImports(const std::string& aBinary) {
    // A "DLL Name" line sets the library in lower case and a blank line clears it. The indented
    // lines between them that start with a hexadecimal number give the function in their third
    // field.
    return RunOnHost("i686-w64-mingw32-objdump -p " + aBinary + R"( | awk '
        /DLL Name:/ { library = tolower($3) }
        /^$/ { library = "" }
        library && library !~ /^(ravlin|tesmor)/ && /^\t[0-9a-f]+\t/ { print library, $3 }')");
}

} // namespace

TEST_CASE_FIXTURE(Unpacked, "the package is small and holds the program, its settings and the notices") {
    CHECK(std::stoi(RunOnHost("stat -c %s KLORB-*-win32.zip")) <= 3'000'000);
    // The whole list is compared, so an extra file fails as well as a missing one.
    CHECK(RunOnHost("cd " + InPackage("") + " && find * -type f | sort | xargs") ==
          "KLORB.exe Ravlin.dll RavlinPac.exe Tesmor.dll conf/setup.cfg licenses/GCC-runtime.txt "
          "licenses/MinGW-w64-runtime.txt licenses/TinyXML.txt licenses/cJSON.txt licenses/minizip.txt "
          "licenses/zlib.txt skin.zip\n");
}

TEST_CASE_FIXTURE(Unpacked, "the binaries are 32-bit, hardened, and tell nothing of the build machine") {
    for (const std::string name : kBinaries) {
        CAPTURE(name);
        const std::string image = ReadFile(InPackage(name));
        const auto& dos = *reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
        const auto& pe = reinterpret_cast<const IMAGE_NT_HEADERS32*>(&image.at(dos.e_lfanew))->OptionalHeader;
        // The 32-bit layout is right only with this magic, so it has to hold before later fields
        // are read.
        REQUIRE(pe.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC);
        CHECK((pe.MajorSubsystemVersion == 5 && pe.MinorSubsystemVersion == 0));
        CHECK((pe.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT) != 0);
        CHECK((pe.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE) != 0);
        // Without relocations Windows cannot move the image, whatever DYNAMIC_BASE says.
        CHECK(pe.DataDirectory[IMAGE_DIRECTORY_ENTRY_BASERELOC].Size > 0);
        CHECK_FALSE(Contains(image, SOURCE_FOLDER "/"));
    }
}

TEST_CASE_FIXTURE(Unpacked, "the binaries import nothing that Windows XP lacks") {
    std::set<std::string> known;
    const std::string list = ReadFile("xpimports.txt");
    std::string library;
    for (const std::string_view line : Split(list, "\n")) {
        // A word ending in .dll opens a library, and the words after it are its functions, on
        // later lines too. Text from # on is dropped.
        for (const std::string_view word : Split(line.substr(0, line.find('#')), " ")) {
            if (EndsWith(word, ".dll"))
                library = word;
            else
                known.insert(library + ' ' + std::string(word));
        }
    }

    for (const std::string name : kBinaries) {
        const std::string imports = ListSystemImports(InPackage(name));
        // Finding an expected import shows that the listing worked, since an empty one would pass
        // the loop below unnoticed.
        REQUIRE(Contains(imports, "kernel32.dll GetLastError"));
        for (const std::string_view import : Split(imports, "\n"))
            CHECK_MESSAGE(known.count(std::string(import)), name, " imports ", import,
                          ", not in xpimports.txt");
    }
}

TEST_CASE("the example builds against the installed libraries alone, and fetches a URL") {
    RunOnHost("cmake --install '" BUILD_FOLDER "' --prefix sdk && " COMPILER
              " -std=c++17 -Wall -Wextra -Werror -static-libgcc -static-libstdc++ -Isdk/include fetch.cpp "
              "-Lsdk/lib -lRavlin -lTesmor"
              " -o sdk/bin/fetch.exe");
    CStandIns services;
    const std::string url = services.Serve("/greeting", "hello");
    CHECK(RunOnHost("$WINE sdk/bin/fetch.exe " + url) == "hello");
    // The added s asks for /greetings, which nothing here serves.
    CHECK(CHostProcess("$WINE sdk/bin/fetch.exe " + url + "s").Wait() == 1);
}
