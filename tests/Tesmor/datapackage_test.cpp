/*
 * Checks chains of data blocks: reading, writing, splitting, joining and copying, and who owns the
 * bytes afterwards. A long run of random operations compares a chain with a string that does the
 * same, and shorter cases cover what the string can't show, such as shared memory, free space,
 * wrapped sizes and saved positions. Blocks live on the heap or on the stack, and several cases
 * exist because the two are mixed in one chain.
 */
#include "Tesmor/datapackage.h"

#include "tests/support/testing.h"

#include <random>

namespace {

// Duplicating moves each block to the heap, where the chain can own it and doesn't depend on the
// temporary. The first block becomes the owner, the others are appended. An empty list gives a
// null pointer.
CPackagePtr MakeChain(std::initializer_list<std::string_view> aBlocks) {
    CPackagePtr chain;
    for (const std::string_view bytes : aBlocks) {
        CDataPackage* block = CDataPackage(bytes).DuplicatePackage();
        if (chain)
            chain->Append(block);
        else
            chain.reset(block);
    }
    return chain;
}

} // namespace

TEST_CASE("random operations on a chain agree with a plain string") {
    // The fixed seed makes a failing step come up again in the next run.
    std::mt19937 random(20240229);
    const auto upTo = [&](size_t aMax) { return static_cast<DWORD>(random() % (aMax + 1)); };
    CPackagePtr chain = MakeChain({""});
    std::string model;

    for (int step = 0; step < 5000; ++step) {
        CAPTURE(step);
        std::string bytes = test::RandomBytes(upTo(20), step);
        const DWORD size = bytes.size();
        // The offset may lie up to 2 past the end, so that refusals are tried along with valid
        // places.
        const DWORD offset = upTo(model.size() + 2);
        const bool fits = offset + size <= model.size();
        DWORD count = 0;

        switch (upTo(8)) {
        // A read that asks for too much still takes what there is, so the model loses its bytes in
        // both cases.
        case 0:
            CHECK(chain->Read(bytes.data(), size, &count) ==
                  (size <= model.size() ? RV_OK : RV_ERROR_PARTIAL_DATA));
            REQUIRE(bytes.substr(0, count) == model.substr(0, size));
            model.erase(0, size);
            break;
        case 1:
            CHECK(chain->Peek(bytes.data(), size, offset, &count) ==
                  (fits && offset < model.size() ? RV_OK : RV_ERROR_PARTIAL_DATA));
            // The offset is limited first, because substr throws when it starts past the end.
            REQUIRE(bytes.substr(0, count) == model.substr(std::min<size_t>(offset, model.size()), size));
            break;
        case 2:
            // An update is made whole or not at all, so the model changes only if everything fits.
            CHECK(chain->Update(bytes.data(), size, offset) ==
                  (fits && size > 0 ? RV_OK : RV_ERROR_INVALID_ARG));
            if (fits)
                model.replace(offset, size, bytes);
            break;
        case 3:
            if (CPackagePtr tail{chain->Disjoint(offset)}) {
                REQUIRE(chain->FlattenPackage() == model.substr(0, offset));
                REQUIRE(tail->FlattenPackage() == model.substr(offset));
                // The two halves are joined the other way round, which tests the split and the
                // append together: "abcde" cut at 2 becomes "cdeab".
                model = model.substr(offset) + model.substr(0, offset);
                tail->Append(chain.release());
                chain = std::move(tail);
            } else {
                REQUIRE(offset >= model.size());
            }
            break;
        case 4:
            chain.reset(chain->DuplicatePackage());
            break;
        case 5:
            // The call takes over the chain and returns what is left, so the pointer gives up
            // ownership first. If nothing is left, a new empty block keeps the chain usable for
            // the next step.
            chain.reset(chain.release()->ReclaimGarbage());
            if (!chain)
                chain = MakeChain({""});
            break;
        default:
            // Three of the nine choices append, which would outgrow the reads. The limit keeps the
            // chain below 220 bytes.
            if (model.size() < 200) {
                chain->Append(MakeChain({bytes}).release());
                model += bytes;
            }
        }
        REQUIRE(chain->GetPackageLength() == model.size());
        REQUIRE(chain->FlattenPackage() == model);
    }
}

TEST_CASE("a duplicate copies wrapped memory and shares a blob, which lives as long as its last block") {
    char memory[] = "abcdef";
    CDataPackage wrapper(6, memory, 0x201, 4);
    CHECK(wrapper.GetTopLevelReadPtr() == memory);
    wrapper.AdvanceTopLevelReadPtr(1);

    CBlobData* blob = nullptr;
    REQUIRE(CBlobData::CreateBlobData(3, blob) == RV_OK);
    {
        CDataPackage empty(0);
        CDataPackage owner(blob, PACKAGE_FLAG_EXTERNAL);
        owner.Write("xyz", 3);
        wrapper.Append(&empty);
        wrapper.Append(&owner);

        // The copy has its own "bcd" but the same blob as the original. The update writes 123 over
        // the wrapped bytes and 456 into the blob, so the copy shows "bcd456". Its free space is
        // the wrapper's 6 - 4 = 2.
        const CPackagePtr copy(wrapper.DuplicatePackage());
        REQUIRE(wrapper.Update("123456", 6) == RV_OK);
        CHECK(copy->FlattenPackage() == "bcd456");
        CHECK(copy->GetPackageSpace() == 2);
        CHECK(copy->GetNext()->GetTopLevelLength() == 0);
    }
    // The blocks in the inner scope have let go of the blob by now, so the test holds the last
    // reference.
    CHECK(blob->ReleaseReference() == 0);
}

TEST_CASE("the tail of a split outlives the caller's blocks") {
    CPackagePtr tail;
    {
        std::string memory = "defg";
        CDataPackage first("abc");
        CDataPackage second(memory);
        first.Append(&second);
        second.Append(MakeChain({"hi"}).release());
        // The cut falls exactly between the first two blocks, so the tail begins with a block on
        // the stack that wraps a local string. It can't keep either, and the bytes must be copied
        // before both are gone.
        tail.reset(first.Disjoint(3));
        CHECK(first.GetNext() == nullptr);
        CHECK(second.GetNext() == nullptr);
        memory = "????";
    }
    CHECK(tail->FlattenPackage() == "defghi");
    CHECK(test::Contains(test::ReadLog(), "there are not DUPLICATED blocks behind the disjointed block."));
}

TEST_CASE("writes and advances stop at the end of the space") {
    CDataPackage first(4, "never copied", PACKAGE_FLAG_COPY);
    CDataPackage second(4);
    first.Append(&second);
    DWORD count = 99;

    // Write fills the block it is called on and doesn't go on into the next, although that one has
    // four bytes free.
    CHECK(first.Write("abcdef", 6, &count) == RV_ERROR_PARTIAL_DATA);
    CHECK(count == 4);
    CHECK(first.FlattenPackage() == "abcd");

    first.RewindPackage(0);
    CHECK(first.AdvancePackageWritePtr(0) == RV_ERROR_PARTIAL_DATA);
    // Unlike Write, this goes on into the next block: 4 in the first and 2 in the second. The next
    // call finds room for 2 more.
    CHECK(first.AdvancePackageWritePtr(6) == RV_OK);
    CHECK(first.AdvancePackageWritePtr(6, &count) == RV_ERROR_PARTIAL_DATA);
    CHECK(count == 2);

    second.RewindPackage(0);
    first.AdvancePackageReadPtr(1);
    CHECK(first.AdvancePackageWritePtr(1, &count) == RV_ERROR_PARTIAL_DATA);
    CHECK(count == 0);
}

TEST_CASE("sizes that are too large or would wrap around change nothing") {
    CDataPackage package("abc");
    CHECK(package.AdvanceTopLevelReadPtr(MAXDWORD) == RV_ERROR_NOT_AVAILABLE);
    CHECK(package.AdvanceTopLevelWritePtr(MAXDWORD) == RV_ERROR_NOT_AVAILABLE);
    // In 32 bits MAXDWORD + 2 wraps around to 1, which would seem to fit into three bytes.
    CHECK(package.Update("xy", 2, MAXDWORD) == RV_ERROR_INVALID_ARG);
    CHECK(package.Update(nullptr, 1) == RV_ERROR_INVALID_ARG);
    CHECK(package.FlattenPackage() == "abc");
    // More bytes are claimed than the block has room for, so it starts out empty.
    CHECK(CDataPackage(100, nullptr, 0, 150).GetPackageLength() == 0);

    CBlobData* blob = nullptr;
    CHECK(CBlobData::CreateBlobData(0, blob) == RV_ERROR_INVALID_ARG);
    // With a wider size_t a blob of this size might really be allocated, so the refusal is
    // expected only where the two types are equally wide.
    if (sizeof(size_t) == sizeof(DWORD))
        CHECK(CBlobData::CreateBlobData(MAXDWORD, blob) == RV_ERROR_OUT_OF_MEMORY);
}

TEST_CASE("rewinding never leaves a block's bytes") {
    const CPackagePtr chain = MakeChain({"abc", "def"});
    chain->AdvancePackageReadPtr(1);
    // Without a saved position there is nothing to go back to, so the byte already read stays
    // read.
    chain->RewindPackage(1);
    REQUIRE(chain->GetPackageLength() == 5);

    chain->SavePackageReadPtr();
    chain->AdvancePackageReadPtr(4);
    // Now the saved position counts. It lies after the "a", so the four bytes read since then
    // return, and the "a" does not.
    chain->RewindPackage(1);
    CHECK(chain->FlattenPackage() == "bcdef");

    chain->RewindPackage(0);
    CHECK(chain->GetPackageLength() == 0);
    // The chain was emptied, so the position saved before must not bring old bytes back or make
    // the length wrap below zero.
    chain->RewindPackage(1);
    CHECK(chain->GetPackageLength() == 0);
    CHECK(chain->GetPackageSpace() == 6);
}

TEST_CASE("gathering skips empty blocks and goes on where it stopped") {
    const CPackagePtr chain = MakeChain({"ab", "", "cde", "f"});
    iovec pieces[2];
    DWORD total = 0;
    const CDataPackage* next = nullptr;

    // The empty block uses up no piece, so two pieces hold "ab" and "cde", and next points to the
    // block with "f".
    REQUIRE(chain->FillIov(pieces, 2, total, next) == 2);
    CHECK(total == 5);
    CHECK(std::string(pieces[1].iov_base, pieces[1].iov_len) == "cde");

    // The total starts afresh with each call, giving 1 and not 6, and a null next tells that the
    // chain is finished.
    REQUIRE(next->FillIov(pieces, 2, total, next) == 1);
    CHECK(total == 1);
    CHECK(next == nullptr);
}
