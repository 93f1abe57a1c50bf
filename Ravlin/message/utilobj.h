#pragma once

#include <cstddef>

// Reads from a buffer that the caller owns and keeps alive.
class CNoMallocDataBlock {
public:
    CNoMallocDataBlock(const void* aData, size_t aSize)
        : m_currentRead(static_cast<const char*>(aData)), m_end(m_currentRead + aSize) {}

    // Copies up to aCount bytes and moves past them. Answers RV_ERROR_PARTIAL_DATA when fewer were left.
    int Read(void* aDst, unsigned long aCount, unsigned long* aReadCount = nullptr);

private:
    const char* m_currentRead;
    const char* m_end;
};
