#pragma once

#include "Tesmor/export.h"
#include "Tesmor/handle.h"
#include "Tesmor/qvfile.h"

// What the simple and the buffered file have in common.
class CQVFileBase : public CReferenceCountedT<IQVFile, CReferenceControlT<CSingleThreadMutexWrapper>> {
public:
    using IQVFile::fwrite;
    int fwrite(const CStringWrapper& aBytes) final { return fwrite(aBytes.data(), aBytes.size()); }
    const CStringWrapper& GetFileName() final { return m_name; }

protected:
    CStringWrapper m_name;
};

// Every call goes straight to a Windows file handle. A failed open, seek or flush leaves its reason in errno.
class TESMOR_API CQVFileSimple final : public CQVFileBase {
public:
    using CQVFileBase::fwrite;

    int fopen(const CStringWrapper& aName, const CStringWrapper& aMode) override;
    int fclose() override;
    int fseek(std::int64_t aOffset, int aOrigin) override;
    int fflush() override;
    int fwrite(const void* aBytes, unsigned long aLength) override;
    int fread(void* aBytes, unsigned long aLength) override;
    std::int64_t ftell() override;
    int fEof() override;
    int Lock(unsigned long, unsigned long) override;
    int SetBufferSize(int aSize) override;

private:
    enum class Mode { Read, Write, Append };

    CKernelHandle m_file;
    Mode m_mode = Mode::Read;
};
