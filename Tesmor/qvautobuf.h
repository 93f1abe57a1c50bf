#pragma once

#include "Tesmor/datapackage.h"
#include "Tesmor/export.h"
#include "Tesmor/stringwrapper.h"

#include <vector>

// A byte buffer that grows as it is written to. A copy has bytes of its own.
class TESMOR_API CQVAutoBuf {
public:
    CQVAutoBuf();
    CQVAutoBuf(const CQVAutoBuf& aOther);
    CQVAutoBuf& operator=(const CQVAutoBuf& aOther);
    ~CQVAutoBuf();

    // Valid until the next write.
    char* GetBuffer();
    DWORD GetBufferWriteOffset() const;

    // Appends all of the bytes, or none with RV_ERROR_OUT_OF_MEMORY.
    int Write(const void* aBytes, DWORD aLength, DWORD* aCount = nullptr);

    // Not supported: gives RV_ERROR_NOT_IMPLEMENTED.
    int Read(void* aBytes, DWORD aLength, DWORD* aCount = nullptr, int aAdvance = 1);

    // A copy of the bytes, to be freed with DestroyPackage. Null when there are none.
    CDataPackage* Change2Package() const;
    CStringWrapper Change2String() const;

private:
    std::vector<char> m_bytes;
};
