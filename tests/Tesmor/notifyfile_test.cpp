/*
 * Tests a file to which writers append records and from which a reader takes them in batches. The
 * reader hands its position back with the next read, which acknowledges all that lies before it,
 * and the file keeps that position in its first four bytes for a reader that starts afresh. The
 * fixture removes the file before each test and carries the position from one read to the next.
 * Further tests cut the file short, fill the disk, and let several processes or threads write at
 * once.
 */
#include "Tesmor/notifyfile.h"

#include "Tesmor/handle.h"
#include "Tesmor/result.h"
#include "tests/Tesmor/smalldisk.h"
#include "tests/support/thread.h"

#include <algorithm>
#include <memory>

using namespace std::string_literals;

namespace {

constexpr char kFile[] = ".notify.svr";

struct NotifyFile {
    NotifyFile() { DeleteFileA(kFile); }

    // The first numbers of the next batch.
    std::vector<unsigned long> ReadBatch(unsigned short aMaxCount, int aExpectedResult = RV_OK) {
        std::list<CNotifyRecord*> records;
        CHECK(ReadFromNotify(records, aMaxCount, position) == aExpectedResult);
        std::vector<unsigned long> numbers;
        for (CNotifyRecord* record : records) {
            // The caller owns the records. Each one replaces and deletes the one before, so only
            // the last of a batch stays available to the test.
            last.reset(record);
            numbers.push_back(record->firstNumber);
        }
        return numbers;
    }

    unsigned long position = kStoredNotifyPosition;
    std::unique_ptr<CNotifyRecord> last;
};

using Numbers = std::vector<unsigned long>;

} // namespace

TEST_CASE_FIXTURE(NotifyFile, "a record has its layout and reads back") {
    // No writer has created the file yet.
    ReadBatch(1, RV_ERROR_INVALID_STATE);
    REQUIRE(Notify2Backsvr(1, 0x0a0b0c0d, "ab", "xyz") == RV_OK);
    // The stored position comes first, then two numbers of four bytes with the lowest byte in
    // front, then each text behind a length of two bytes. That makes 4 + 4 + 4 + 2 + 2 + 2 + 3 =
    // 21 bytes, the position expected after reading.
    CHECK(test::ReadFile(kFile) == "\4\0\0\0\1\0\0\0\x0d\x0c\x0b\x0a\2\0ab\3\0xyz"s);

    REQUIRE(ReadBatch(10) == Numbers{1});
    CHECK(position == 21);
    CHECK(last->secondNumber == 0x0a0b0c0d);
    // Texts that are read back carry a closing zero byte as part of their length.
    CHECK(last->firstText == "ab\0"s);
    CHECK(last->secondText == "xyz\0"s);
}

TEST_CASE_FIXTURE(NotifyFile, "a new reader starts behind what was acknowledged") {
    for (unsigned long number = 1; number <= 3; ++number)
        REQUIRE(Notify2Backsvr(number, 0, "", "x") == RV_OK);
    CHECK(ReadBatch(2) == Numbers{1, 2});
    // Asks for no records, but hands in the position behind record 2 and so acknowledges records 1
    // and 2.
    CHECK(ReadBatch(0).empty());

    position = kStoredNotifyPosition;
    CHECK(ReadBatch(2) == Numbers{3});
    // This read acknowledges record 3, the last one. With nothing left to deliver, the file
    // shrinks to its four leading bytes and the position returns to 4.
    CHECK(ReadBatch(2).empty());
    CHECK(position == 4);
    CHECK(test::ReadFile(kFile).substr(0, 4) == "\4\0\0\0"s);
}

TEST_CASE_FIXTURE(NotifyFile, "a record that is cut anywhere is not delivered") {
    Notify2Backsvr(1, 0, "ab", "xyz");
    Notify2Backsvr(2, 0, "ab", "xyz");
    const std::string whole = test::ReadFile(kFile);
    // The first record ends at 21, so the sizes run from no second record at all to one that lacks
    // its last byte.
    for (size_t size = 21; size < whole.size(); ++size) {
        test::WriteFile(kFile, whole.substr(0, size));
        position = kStoredNotifyPosition;
        CHECK(ReadBatch(10) == Numbers{1});
        CHECK(position == 21);
    }
}

TEST_CASE_FIXTURE(NotifyFile, "texts and positions that do not fit leave the file unchanged") {
    // The largest length that two bytes can hold.
    const std::string longest(65535, 'x');
    REQUIRE(Notify2Backsvr(1, 0, longest, longest) == RV_OK);
    const std::string before = test::ReadFile(kFile);

    CHECK(Notify2Backsvr(2, 0, longest + 'x', "x") == RV_ERROR_INVALID_ARG);
    CHECK(Notify2Backsvr(2, 0, "x", longest + 'x') == RV_ERROR_INVALID_ARG);
    CHECK(Notify2Backsvr(2, 0, "x", "") == RV_ERROR_INVALID_ARG);
    // Position 0 lies inside the stored position, and the other one is a byte past the end of the
    // file.
    for (const size_t outside : {size_t{0}, before.size() + 1}) {
        position = outside;
        ReadBatch(1, RV_ERROR_INVALID_ARG);
    }
    CHECK((test::ReadFile(kFile) == before));
}

TEST_CASE_FIXTURE(NotifyFile, "a full disk is reported and leaves no torn record") {
    test::CSmallDisk disk;
    // The file's name is fixed, so a link leads it onto the small disk.
    test::RunOnHost("touch small/notify && ln -s small/notify .notify.svr");
    CHECK(Notify2Backsvr(1, 0, "", "x") == RV_OK);
    CHECK(Notify2Backsvr(2, 0, "", std::string(2 * disk.kRoom, 'x')) == RV_ERROR_FAILURE);
    // Would not be readable if the failed write had left part of its record behind.
    CHECK(Notify2Backsvr(3, 0, "", "x") == RV_OK);
    CHECK(ReadBatch(10) == Numbers{1, 3});
    test::RunOnHost("rm .notify.svr");
}

TEST_CASE_FIXTURE(NotifyFile,
                  "what a reader acknowledged to the end is not read again, while others write on") {
    constexpr unsigned long kWriters = 3;
    constexpr unsigned long kRecords = 300;
    std::vector<CKernelHandle> writers;
    for (unsigned long writer = 0; writer < kWriters; ++writer) {
        std::string command = "notifywriter.exe " + std::to_string(writer) + " " + std::to_string(kRecords);
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        REQUIRE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info));
        // Only the process handle is needed later, for waiting and for the exit code.
        CloseHandle(info.hThread);
        writers.emplace_back(info.hProcess);
    }
    const auto areWriting = [&] {
        return std::any_of(writers.begin(), writers.end(), [](const CKernelHandle& aWriter) {
            return WaitForSingleObject(aWriter.Get(), 0) != WAIT_OBJECT_0;
        });
    };

    // Reading before the first writer has created the file would fail with RV_ERROR_INVALID_STATE.
    REQUIRE(test::WaitUntil([] { return GetFileAttributesA(kFile) != INVALID_FILE_ATTRIBUTES; }));

    std::vector<unsigned long> next(kWriters, 0);
    int outOfTurn = 0;
    for (bool writing = true, gotSome = true; writing || gotSome;) {
        // Must be asked before the read. The loop then ends only after a read that began when all
        // writers had finished and still found nothing, so a record written at the last moment is
        // not missed.
        writing = areWriting();
        std::list<CNotifyRecord*> records;
        REQUIRE(ReadFromNotify(records, 50, position) == RV_OK);
        gotSome = !records.empty();
        for (CNotifyRecord* record : records) {
            const std::unique_ptr<CNotifyRecord> owned(record);
            REQUIRE(record->firstNumber < kWriters);
            // The writers' records may mix in any order, but each writer counts up from 0, so its
            // own must arrive without gaps or repeats.
            outOfTurn += record->secondNumber != next[record->firstNumber]++;
        }
    }
    CHECK(outOfTurn == 0);
    CHECK(next == std::vector<unsigned long>(kWriters, kRecords));
    for (const CKernelHandle& writer : writers) {
        DWORD status = 1;
        GetExitCodeProcess(writer.Get(), &status);
        CHECK(status == 0);
    }

    position = kStoredNotifyPosition;
    CHECK(ReadBatch(50).empty());
    CHECK(test::ReadFile(kFile) == "\4\0\0\0"s);
}

TEST_CASE_FIXTURE(NotifyFile, "writers that start at once lose no record") {
    {
        std::list<test::CThread> writers;
        for (int i = 0; i < 4; ++i) {
            writers.emplace_back([] {
                for (int count = 0; count < 25; ++count)
                    Notify2Backsvr(7, 0, "first", std::string(5000, 'x'));
            });
        }
    }
    // 4 threads with 25 records each make 100.
    CHECK(ReadBatch(1000) == Numbers(100, 7));
}
