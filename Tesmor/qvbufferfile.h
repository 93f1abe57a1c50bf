#pragma once

#include "Tesmor/export.h"
#include "Tesmor/qvfilesimple.h"

#include <memory>

// A buffer in front of a simple file: for reading when the mode has an "r", for writing otherwise. Written
// bytes go out when the buffer is full, at fflush, fseek and fclose, and with the first write that comes more
// than five seconds after the last write-out. Bytes that fwrite has accepted stay buffered when a write-out
// fails, and are tried again with the next.
//
// After a failed fopen the object must be closed before it can be opened again.
class TESMOR_API CQVBufferFile final : public CQVFileBase {
public:
    ~CQVBufferFile() override;

    using CQVFileBase::fwrite;

    int fopen(const CStringWrapper& aName, const CStringWrapper& aMode) override;
    int fclose() override;
    int fseek(std::int64_t aOffset, int aOrigin) override;
    int fflush() override;
    int fwrite(const void* aBytes, unsigned long aLength) override;
    int fread(void* aBytes, unsigned long aLength) override;
    std::int64_t ftell() override;
    int fEof() override;
    int Lock(unsigned long aOffset, unsigned long aLength) override;
    int SetBufferSize(int aSize) override;

private:
    static constexpr int kMinBufferSize = 1024;
    static constexpr int kMaxBufferSize = 65536;

    bool WriteOut();
    bool IsWriteOutDue() const;
    int GetUndelivered() const { return m_reads ? m_buffered - m_readPosition : 0; }
    int GetUnwritten() const { return m_reads ? 0 : m_buffered; }

    std::unique_ptr<CQVFileSimple> m_file;
    bool m_reads = true;
    char m_buffer[kMaxBufferSize];
    int m_bufferSize = kMaxBufferSize;
    int m_buffered = 0;
    int m_readPosition = 0;
    std::int64_t m_lastWriteOutSec = 0;
};
