#include "Tesmor/datapackage.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The flags that a block never takes over from its caller or from the block it duplicates.
constexpr DWORD kUninheritedFlags = PACKAGE_FLAG_EXTERNAL | PACKAGE_FLAG_COPY | 0xff00;

int Report(DWORD aDone, DWORD aWanted, DWORD* aCount) {
    if (aCount)
        *aCount = aDone;
    return aDone == aWanted ? RV_OK : RV_ERROR_PARTIAL_DATA;
}

// Calls aVisit(block, offset in the block's readable bytes, size, bytes before) for each piece of the range
// that the chain holds, and returns the size of them all.
template <class Block, class Visit>
DWORD VisitRange(Block* aChain, DWORD aOffset, DWORD aLength, Visit aVisit) {
    DWORD done = 0;
    for (Block* block = aChain; block && done < aLength; block = block->GetNext()) {
        const DWORD skipped = std::min(aOffset, block->GetTopLevelLength());
        const DWORD size = std::min(aLength - done, block->GetTopLevelLength() - skipped);
        if (size > 0)
            aVisit(*block, skipped, size, done);
        aOffset -= skipped;
        done += size;
    }
    return done;
}

DWORD CopyRange(const CDataPackage* aChain, DWORD aOffset, DWORD aLength, void* aDst) {
    return VisitRange(
        aChain, aOffset, aLength, [&](const CDataPackage& aBlock, DWORD aAt, DWORD aSize, DWORD aDone) {
            if (aDst)
                std::memcpy(static_cast<char*>(aDst) + aDone, aBlock.GetTopLevelReadPtr() + aAt, aSize);
        });
}

} // namespace

CDataPackage::CDataPackage(DWORD aSize, const char* aData, DWORD aFlags, DWORD aAdvance)
    : m_flags(aFlags & ~kUninheritedFlags) {
    if (aData && !(aFlags & PACKAGE_FLAG_COPY)) {
        m_flags |= PACKAGE_FLAG_EXTERNAL;
        SetWindow(const_cast<char*>(aData), aSize);
    } else if (aSize > 0 && RV_SUCCEEDED(CBlobData::CreateBlobData(aSize, m_blob.Receive()))) {
        SetWindow(m_blob->GetData(), aSize);
    }
    AdvanceTopLevelWritePtr(aAdvance);
}

CDataPackage::CDataPackage(CBlobData* aBlob, DWORD aFlags)
    : m_blob(aBlob), m_flags(aFlags & ~kUninheritedFlags) {
    if (aBlob)
        SetWindow(aBlob->GetData(), aBlob->GetSize());
}

void CDataPackage::SetWindow(char* aBegin, DWORD aSize) {
    m_pBeginPtr = m_pReadPtr = m_pWritePtr = aBegin;
    m_pEndPtr = aBegin + aSize;
}

int CDataPackage::AdvanceTopLevelWritePtr(DWORD aStep) {
    if (aStep > GetTopLevelSpace()) {
        LOG_ASSERT_FAILED("m_pWritePtr + aStep <= m_pEndPtr");
        return RV_ERROR_NOT_AVAILABLE;
    }
    m_pWritePtr += aStep;
    return RV_OK;
}

DWORD CDataPackage::GetPackageLength() const {
    DWORD length = 0;
    for (const CDataPackage* block = this; block; block = block->m_next)
        length += block->GetTopLevelLength();
    return length;
}

DWORD CDataPackage::GetPackageSpace() const {
    DWORD space = 0;
    for (const CDataPackage* block = this; block; block = block->m_next)
        space += block->GetTopLevelSpace();
    return space;
}

int CDataPackage::Peek(void* aDst, DWORD aLength, DWORD aOffset, DWORD* aCount) const {
    const bool offsetIsInside = CopyRange(this, aOffset, 1, nullptr) == 1;
    if (!offsetIsInside)
        return RV_ERROR_PARTIAL_DATA;
    return Report(CopyRange(this, aOffset, aLength, aDst), aLength, aCount);
}

int CDataPackage::Read(void* aDst, DWORD aLength, DWORD* aCount, int aAdvance) {
    const DWORD taken = CopyRange(this, 0, aLength, aDst);
    if (aAdvance)
        VisitRange(this, 0, taken,
                   [](CDataPackage& aBlock, DWORD, DWORD aSize, DWORD) { aBlock.m_pReadPtr += aSize; });
    return Report(taken, aLength, aCount);
}

int CDataPackage::Write(const void* aSrc, DWORD aLength, DWORD* aCount) {
    const DWORD size = std::min(aLength, GetTopLevelSpace());
    if (aSrc && size > 0)
        std::memcpy(m_pWritePtr, aSrc, size);
    m_pWritePtr += size;
    return Report(size, aLength, aCount);
}

int CDataPackage::Update(const void* aSrc, DWORD aCount, DWORD aOffset) {
    LOG_ASSERT_RETURN(aCount > 0 && aSrc, RV_ERROR_INVALID_ARG);
    if (GetPackageLength() < std::uint64_t{aCount} + aOffset) {
        LOG_ASSERT_FAILED("GetPackageLength() >=(aCount + dwOffset)");
        return RV_ERROR_INVALID_ARG;
    }
    VisitRange(this, aOffset, aCount, [&](CDataPackage& aBlock, DWORD aAt, DWORD aSize, DWORD aDone) {
        std::memcpy(aBlock.m_pReadPtr + aAt, static_cast<const char*>(aSrc) + aDone, aSize);
    });
    return RV_OK;
}

int CDataPackage::AdvancePackageReadPtr(DWORD aLength, DWORD* aCount) {
    return Read(nullptr, aLength, aCount);
}

int CDataPackage::AdvancePackageWritePtr(DWORD aLength, DWORD* aCount) {
    DWORD done = 0;
    for (CDataPackage* block = this; block && done < aLength; block = block->m_next) {
        if (block->m_pBeginPtr != block->m_pReadPtr) {
            LOG_TRACE(LOG_ERROR, "CDataPackage::AdvancePackageWritePtr, can't advance. m_pBeginPtr="
                                     << static_cast<const void*>(block->m_pBeginPtr)
                                     << " m_pReadPtr=" << static_cast<const void*>(block->m_pReadPtr));
            break;
        }
        const DWORD step = std::min(aLength - done, block->GetTopLevelSpace());
        block->m_pWritePtr += step;
        done += step;
    }
    const int result = Report(done, aLength, aCount);
    return aLength > 0 ? result : RV_ERROR_PARTIAL_DATA;
}

void CDataPackage::Append(CDataPackage* aChain) {
    CDataPackage* last = this;
    while (last->m_next)
        last = last->m_next;
    last->m_next = aChain;
}

CDataPackage* CDataPackage::DuplicateTopLevel() const {
    const DWORD size = static_cast<DWORD>(m_pEndPtr - m_pBeginPtr);
    const DWORD flags = m_flags | DUPLICATED;
    const bool external = m_flags & PACKAGE_FLAG_EXTERNAL;
    CPackagePtr copy(external ? new (std::nothrow) CDataPackage(size, nullptr, flags)
                              : new (std::nothrow) CDataPackage(m_blob.Get(), flags));
    if (!copy || copy->GetTopLevelSpace() != size)
        return nullptr;

    if (external)
        std::copy(m_pBeginPtr, m_pEndPtr, copy->m_pBeginPtr);
    copy->m_pReadPtr += m_pReadPtr - m_pBeginPtr;
    copy->m_pWritePtr += m_pWritePtr - m_pBeginPtr;
    return copy.release();
}

CDataPackage* CDataPackage::DuplicatePackage() const {
    CPackagePtr chain(DuplicateTopLevel());
    const CDataPackage* source = m_next;
    for (CDataPackage* last = chain.get(); last; last = last->m_next, source = source->m_next) {
        if (!source)
            return chain.release();
        if (!(last->m_next = source->DuplicateTopLevel()))
            break;
    }
    return nullptr;
}

CDataPackage* CDataPackage::Disjoint(DWORD aLength) {
    CDataPackage* block = this;
    while (block && (block->GetTopLevelLength() == 0 || block->GetTopLevelLength() < aLength)) {
        aLength -= block->GetTopLevelLength();
        block = block->m_next;
    }
    if (!block || !block->MoveFollowingBlocksToHeap())
        return nullptr;

    CDataPackage* tail = block->m_next;
    if (aLength < block->GetTopLevelLength()) {
        tail = block->DuplicateTopLevel();
        if (!tail)
            return nullptr;
        tail->m_pReadPtr += aLength;
        tail->m_next = block->m_next;
        block->m_pWritePtr = block->m_pReadPtr + aLength;
    }
    block->m_next = nullptr;
    return tail;
}

bool CDataPackage::MoveFollowingBlocksToHeap() {
    for (CDataPackage* previous = this; previous->m_next; previous = previous->m_next) {
        CDataPackage* block = previous->m_next;
        if (block->m_flags & DUPLICATED)
            continue;
        LOG_TRACE(LOG_WARN,
                  "CDataPackage::Disjoint, there are not DUPLICATED blocks behind the disjointed block.");
        CDataPackage* copy = block->DuplicateTopLevel();
        if (!copy)
            return false;
        copy->m_next = std::exchange(block->m_next, nullptr);
        previous->m_next = copy;
    }
    return true;
}

void CDataPackage::DestroyPackage() {
    for (CDataPackage* next = this; next;) {
        CDataPackage* block = std::exchange(next, next->m_next);
        if (block->m_flags & DUPLICATED)
            delete block;
    }
}

CDataPackage* CDataPackage::ReclaimGarbage() {
    CDataPackage* next = this;
    while (next && next->GetTopLevelLength() == 0) {
        CDataPackage* block = std::exchange(next, next->m_next);
        if (block->m_flags & DUPLICATED)
            delete block;
    }
    return next;
}

DWORD CDataPackage::FillIov(iovec* aIov, DWORD aMax, DWORD& aTotal, const CDataPackage*& aNext) const {
    DWORD entries = 0;
    aTotal = 0;
    for (aNext = this; aNext && entries < aMax; aNext = aNext->m_next) {
        if (const DWORD length = aNext->GetTopLevelLength()) {
            aIov[entries++] = {length, aNext->m_pReadPtr};
            aTotal += length;
        }
    }
    return entries;
}

void CDataPackage::SavePackageReadPtr() {
    for (CDataPackage* block = this; block; block = block->m_next)
        block->m_pSavedReadPtr = block->m_pReadPtr;
}

void CDataPackage::RewindPackage(int aToSavedRead) {
    for (CDataPackage* block = this; block; block = block->m_next) {
        if (!aToSavedRead)
            block->m_pReadPtr = block->m_pWritePtr = block->m_pBeginPtr;
        else if (block->m_pSavedReadPtr)
            block->m_pReadPtr = std::min(block->m_pSavedReadPtr, block->m_pWritePtr);
    }
}

CStringWrapper CDataPackage::FlattenPackage() const {
    CStringWrapper bytes;
    bytes.reserve(GetPackageLength());
    for (const CDataPackage* block = this; block; block = block->m_next)
        bytes.append(block->m_pReadPtr, block->m_pWritePtr);
    return bytes;
}
