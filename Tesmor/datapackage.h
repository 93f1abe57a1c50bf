#pragma once

#include "Tesmor/blobdata.h"
#include "Tesmor/export.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"
#include "Tesmor/smartpointer.h"
#include "Tesmor/stringwrapper.h"

#include <memory>
#include <string_view>

// The block wraps memory of the caller.
constexpr DWORD PACKAGE_FLAG_EXTERNAL = 1;
// For the constructor only: allocate storage even though a data pointer is given. The data is not copied.
constexpr DWORD PACKAGE_FLAG_COPY = 2;
// The block lives on the heap and belongs to its chain.
constexpr DWORD DUPLICATED = 0x20000;

// One piece of a gathered send, laid out like a WSABUF.
struct iovec {
    unsigned long iov_len;
    char* iov_base;
};

// The byte buffer of the networking code: one block, and through it the chain of blocks that follows. A block
// is a window (begin <= read <= write <= end) onto the caller's memory or onto a shared CBlobData. Operations
// named "TopLevel", and Write, concern this block; the others concern the chain from here on.
//
// A chain belongs to one thread at a time. Destroying a block leaves the rest of its chain alone; chains made
// by DuplicatePackage and Disjoint are freed by DestroyPackage, best through a CPackagePtr. Those chains
// share storage with their source, so bytes written to one show in the other. A package received in a
// callback is valid only during the call.
//
// Reads, writes and advances that come short give RV_ERROR_PARTIAL_DATA, and the bytes done in aCount.
class TESMOR_API CDataPackage {
public:
    // Wraps aData, or allocates aSize bytes when it is null. The first aAdvance bytes are readable at once.
    explicit CDataPackage(DWORD aSize, const char* aData = nullptr, DWORD aFlags = 0, DWORD aAdvance = 0);

    // Wraps the bytes, all of them readable. They must outlive the block.
    explicit CDataPackage(std::string_view aBytes)
        : CDataPackage(aBytes.size(), aBytes.data(), PACKAGE_FLAG_EXTERNAL, aBytes.size()) {}

    // An empty block over the blob, which may be null. It adds a reference of its own.
    CDataPackage(CBlobData* aBlob, DWORD aFlags);

    CDataPackage(const CDataPackage&) = delete;
    CDataPackage& operator=(const CDataPackage&) = delete;

    CDataPackage* GetNext() const { return m_next; }
    const char* GetTopLevelReadPtr() const { return m_pReadPtr; }
    char* GetTopLevelWritePtr() const { return m_pWritePtr; }
    DWORD GetTopLevelLength() const { return static_cast<DWORD>(m_pWritePtr - m_pReadPtr); }
    DWORD GetTopLevelSpace() const { return static_cast<DWORD>(m_pEndPtr - m_pWritePtr); }

    // A step that is too long moves nothing and gives RV_ERROR_NOT_AVAILABLE.
    int AdvanceTopLevelWritePtr(DWORD aStep);
    int AdvanceTopLevelReadPtr(DWORD aStep) {
        if (aStep > GetTopLevelLength()) {
            LOG_ASSERT_FAILED("m_pWritePtr >= m_pReadPtr + aStep");
            return RV_ERROR_NOT_AVAILABLE;
        }
        m_pReadPtr += aStep;
        return RV_OK;
    }

    DWORD GetPackageLength() const;
    DWORD GetPackageSpace() const;

    // Copies without consuming. When aOffset is not inside the chain, aCount is left as it is.
    int Peek(void* aDst, DWORD aLength, DWORD aOffset = 0, DWORD* aCount = nullptr) const;

    // With a null aDst the bytes are only counted, or skipped.
    int Read(void* aDst, DWORD aLength, DWORD* aCount = nullptr, int aAdvance = 1);

    // With a null aSrc only the write pointer moves.
    int Write(const void* aSrc, DWORD aLength, DWORD* aCount = nullptr);

    // Overwrites readable bytes in place. Gives RV_ERROR_INVALID_ARG unless they are all there.
    int Update(const void* aSrc, DWORD aCount, DWORD aOffset = 0);

    int AdvancePackageReadPtr(DWORD aLength, DWORD* aCount = nullptr);

    // Makes memory that is already filled readable. It stops at a block that has been read from.
    int AdvancePackageWritePtr(DWORD aLength, DWORD* aCount = nullptr);

    // Links aChain behind the last block.
    void Append(CDataPackage* aChain);

    // A heap chain with the same content: blobs are shared, wrapped memory is copied. Null without memory.
    CDataPackage* DuplicatePackage() const;

    // Keeps the first aLength readable bytes and returns the rest as a heap chain. Null, with the content
    // unchanged, when nothing follows or memory runs out.
    CDataPackage* Disjoint(DWORD aLength);

    // Deletes every DUPLICATED block of the chain, this one included.
    void DestroyPackage();

    // Returns the first block with readable bytes, or null, and deletes the DUPLICATED blocks before it.
    CDataPackage* ReclaimGarbage();

    // Describes up to aMax blocks with readable bytes and returns their number. aNext is the block at which
    // the walk stopped, null at the end of the chain.
    DWORD FillIov(iovec* aIov, DWORD aMax, DWORD& aTotal, const CDataPackage*& aNext) const;

    void SavePackageReadPtr();

    // Non-zero returns to the read positions of SavePackageReadPtr. Zero empties every block for new writes.
    void RewindPackage(int aToSavedRead);

    CStringWrapper FlattenPackage() const;

private:
    void SetWindow(char* aBegin, DWORD aSize);
    CDataPackage* DuplicateTopLevel() const;
    bool MoveFollowingBlocksToHeap();

    CDataPackage* m_next = nullptr;
    CSmartPointerT<CBlobData> m_blob;
    char* m_pReadPtr = nullptr;
    char* m_pWritePtr = nullptr;
    char* m_pSavedReadPtr = nullptr;
    char* m_pBeginPtr = nullptr;
    char* m_pEndPtr = nullptr;
    DWORD m_flags = 0;
};

struct PackageDestroyer {
    void operator()(CDataPackage* aChain) const { aChain->DestroyPackage(); }
};

// Owns a chain that came from DuplicatePackage or Disjoint.
using CPackagePtr = std::unique_ptr<CDataPackage, PackageDestroyer>;
