/*
 * Runs the simple and the buffered file class through the same tests, so that they agree wherever
 * no difference is spelled out. Create and Open wrap the reference-counted object in a shared_ptr,
 * whose end releases the file. The buffered tests compare what the object has accepted with what
 * the host sees on disk, which shows when bytes leave the buffer. The last test covers the growing
 * memory buffer and the packages made from it.
 */
#include "Tesmor/tesmor.h"
#include "tests/Tesmor/smalldisk.h"

#include <cstdio>

namespace {

constexpr auto kSimple = CQVFileFactory::QV_FILE_SIMPLE;
constexpr auto kBuffered = CQVFileFactory::QV_FILE_BUFFERED;

// The object counts its own references, so the shared_ptr holds just one of them and releases it
// instead of deleting the object.
std::shared_ptr<IQVFile> Create(CQVFileFactory::QV_FILE_TYPE aType) {
    IQVFile* file = CQVFileFactory::CreateQVFile(aType);
    REQUIRE(file->AddReference() == 1);
    return {file, [](IQVFile* aFile) { aFile->ReleaseReference(); }};
}

std::shared_ptr<IQVFile> Open(CQVFileFactory::QV_FILE_TYPE aType, const char* aMode,
                              const char* aName = "data") {
    auto file = Create(aType);
    REQUIRE(file->fopen(aName, aMode) == RV_OK);
    file->SetBufferSize(100); // Raised to the least size, 1024.
    return file;
}

// Cuts the string to the number of bytes that were really read.
std::string Read(IQVFile& aFile, size_t aSize) {
    std::string bytes(aSize, '\0');
    bytes.resize(aFile.fread(bytes.data(), aSize));
    return bytes;
}

// An open file is locked against Windows programs, but not against the host.
int GetSizeOnDisk() {
    return std::stoi(test::RunOnHost("stat -c %s data"));
}

} // namespace

TEST_CASE("mode w overwrites from the start, and mode a appends") {
    for (const auto type : {kSimple, kBuffered}) {
        CAPTURE(type);
        test::WriteFile("data", "abcd");
        // The temporary file object ends with this statement, which writes out its buffer and
        // closes the file before the next line reads it. Mode w does not empty the file, so cd
        // remains.
        CHECK(Open(type, "w")->fwrite("xy") == 2);
        CHECK(test::ReadFile("data") == "xycd");

        const auto file = Open(type, "a");
        CHECK(file->ftell() == 4);
        file->fwrite("e");
        // Has no effect on where mode a writes: f still lands behind e.
        file->fseek(0, SEEK_SET);
        file->fwrite("f");
        CHECK(file->fclose() == RV_OK);
        CHECK(test::ReadFile("data") == "xycdef");
    }
}

TEST_CASE("a reader's position counts what it was given") {
    const std::string content = test::RandomBytes(3000);
    test::WriteFile("data", content);
    for (const auto type : {kSimple, kBuffered}) {
        CAPTURE(type);
        const auto file = Open(type, "r");
        CHECK(Read(*file, 10) == content.substr(0, 10));
        CHECK(file->fseek(5, SEEK_CUR) == RV_OK);
        // 10 bytes read and 5 skipped, no matter how far the buffer has read ahead.
        CHECK(file->ftell() == 15);
        CHECK(Read(*file, 2500) == content.substr(15, 2500));

        CHECK(file->fseek(-1, SEEK_SET) == RV_ERROR_FAILURE);
        CHECK(file->fflush() == RV_OK);
        // 15 + 2500, changed neither by the refused seek nor by the flush.
        CHECK(file->ftell() == 2515);
        CHECK(!file->fEof());

        // An unknown origin counts from the end, so 3000 - 4 = 2996 and only 4 of the 10 bytes
        // asked for exist.
        CHECK(file->fseek(-4, 99) == RV_OK);
        CHECK(Read(*file, 10) == content.substr(2996));
        CHECK(file->fEof());
    }
}

TEST_CASE("the end of a file beyond 4 GiB is where it is") {
    // The size is 4 GiB + 10, so 6 bytes follow the position 4 GiB + 4. An offset cut to 32 bits
    // would land at 4.
    test::RunOnHost("truncate -s 4294967306 huge");
    for (const auto type : {kSimple, kBuffered}) {
        const auto file = Open(type, "r", "huge");
        REQUIRE(file->fseek(4294967300, SEEK_SET) == RV_OK);
        CHECK(!file->fEof());
        CHECK(Read(*file, 10).size() == 6);
        CHECK(file->fEof());
    }
}

TEST_CASE("a buffered read ends when the file gives nothing") {
    test::WriteFile("data", "abcd");
    // This mode opens the file for writing only, yet buffers for reading.
    CHECK(Read(*Open(kBuffered, "rw"), 4).empty());
}

TEST_CASE("buffered bytes go out with a full buffer, a flush, or a write after five seconds") {
    // Mode w keeps old content, which would distort the sizes checked below.
    DeleteFileA("data");
    const std::string content = test::RandomBytes(3002);
    const auto file = Open(kBuffered, "w");
    CHECK(file->fwrite(content.data(), 3000) == 3000);
    CHECK(file->ftell() == 3000);
    // Two full buffers of 1024 bytes are out, and the other 952 bytes still wait in memory.
    CHECK(GetSizeOnDisk() == 2048);
    CHECK(file->fflush() == RV_OK);

    file->fwrite(&content[3000], 1);
    test::PumpFor(6100ms);
    // Time alone writes nothing. It is the next write that notices the five seconds and sends both
    // bytes.
    CHECK(GetSizeOnDisk() == 3000);
    file->fwrite(&content[3001], 1);
    CHECK(GetSizeOnDisk() == 3002);
    file->fclose();
    CHECK((test::ReadFile("data") == content));
}

TEST_CASE("a buffer that shrinks loses nothing") {
    DeleteFileA("data");
    const std::string content = test::RandomBytes(200000);
    const auto file = Open(kBuffered, "w");
    CHECK(file->SetBufferSize(1000000) == 1000000);
    file->fwrite(content.substr(0, 100000));
    // The 100000 bytes still held are far more than the new size, so they must go out or be kept,
    // and in order.
    file->SetBufferSize(1024);
    file->fwrite(content.substr(100000));
    file->fclose();
    CHECK((test::ReadFile("data") == content));
}

TEST_CASE("a full disk is reported, and no accepted byte is lost once there is room again") {
    test::CSmallDisk disk;
    const std::string content = test::RandomBytes(7000);
    const auto file = Open(kBuffered, "w", "small/data");
    size_t accepted = file->fwrite(content.substr(0, disk.kRoom + 100));
    // The last 100 bytes do not fit on the disk but are in the buffer, so the shortage only shows
    // at the flush.
    CHECK(accepted == disk.kRoom + 100);
    CHECK(file->fflush() == RV_ERROR_FAILURE);
    // Seeking has to empty the buffer first, so it fails for the same reason.
    CHECK(file->fseek(0, SEEK_SET) == RV_ERROR_FAILURE);

    SUBCASE("closing") {
        CHECK(file->fclose() == RV_ERROR_FAILURE);
    }
    SUBCASE("going on") {
        // The return value says how many bytes the file took charge of. The caller must go on from
        // exactly there, or bytes would be lost or doubled.
        accepted += file->fwrite(content.substr(accepted));
        CHECK(accepted < content.size());
        disk.MakeRoom();
        file->fwrite(content.substr(accepted));
        CHECK(file->fclose() == RV_OK);
        CHECK((test::ReadFile("small/data") == content));
    }
}

TEST_CASE("a file that is not open, or open already, refuses") {
    for (const auto type : {kSimple, kBuffered}) {
        CAPTURE(type);
        const auto file = Create(type);
        // Before any fopen the two classes answer differently. After a failed one, below, both
        // return 0.
        CHECK(file->fwrite("x") == (type == kSimple ? 0 : -1));
        CHECK(file->fseek(0, SEEK_SET) == RV_ERROR_INVALID_STATE);
        CHECK(file->fflush() == RV_ERROR_INVALID_STATE);
        CHECK(file->ftell() == -1);
        CHECK(file->fEof());

        CHECK(file->fopen("missing", "r") == RV_ERROR_FILE_OPEN_FAILED);
        CHECK(file->fwrite("x") == 0);
        // Closing after a failed open succeeds and leaves the object ready for another fopen.
        CHECK(file->fclose() == RV_OK);
        CHECK(file->fopen("data", "w") == RV_OK);
        CHECK(file->fopen("other", "w") ==
              (type == kSimple ? RV_ERROR_ALREADY_INITIALIZED : RV_ERROR_INVALID_STATE));
        // The refused second fopen must not replace the name.
        CHECK(file->GetFileName() == "data");
    }
    CHECK(!CQVFileFactory::CreateQVFile(CQVFileFactory::QV_FILE_TYPE{2}));
}

TEST_CASE("an auto buffer grows, and its copies and packages have bytes of their own") {
    const std::string content = test::RandomBytes(1500);
    CQVAutoBuf copy;
    CHECK(!copy.Change2Package());
    CPackagePtr package;
    {
        CQVAutoBuf buffer;
        DWORD count = 0;
        CHECK(buffer.Write(content.data(), 1000) == RV_OK);
        CHECK(buffer.Write(content.data() + 1000, 500, &count) == RV_OK);
        CHECK(count == 500);
        // A size that cannot be added is refused as a whole: the count is set to 0 and the 1500
        // bytes stay as they were.
        CHECK(buffer.Write(content.data(), MAXDWORD, &count) == RV_ERROR_OUT_OF_MEMORY);
        CHECK(count == 0);

        copy = buffer;
        package.reset(buffer.Change2Package());
        // Changes the original after copying. A copy or package that shared its memory would show
        // the change below, or point to freed memory once the buffer is gone.
        ++buffer.GetBuffer()[0];
    }
    CHECK(copy.Change2String() == content);
    CHECK(package->FlattenPackage() == content);
}
