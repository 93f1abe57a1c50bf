#pragma once

#include "Tesmor/export.h"
#include "Tesmor/utiltemplate.h"

// The storage that the blocks of data packages share: a count, a size and the payload in one allocation. Any
// thread may add and release references.
class TESMOR_API CBlobData final : public CReferenceControlT<CMutexWrapper> {
public:
    // Hands out one reference. Gives RV_ERROR_INVALID_ARG for size 0, or RV_ERROR_OUT_OF_MEMORY.
    static int CreateBlobData(DWORD aSize, CBlobData*& aBlob);

    DWORD GetSize() const { return m_size; }
    char* GetData() { return reinterpret_cast<char*>(this + 1); }

private:
    explicit CBlobData(DWORD aSize) : m_size(aSize) {}
    ~CBlobData() override = default;
    void OnReferenceDestroy() override;

    const DWORD m_size;
};
