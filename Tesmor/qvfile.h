#pragma once

#include "Tesmor/export.h"
#include "Tesmor/stringwrapper.h"
#include "Tesmor/utiltemplate.h"

#include <cstdint>

// A binary file, opened for this object alone. The object and its references belong to one thread.
class IQVFile : public IReferenceControl {
public:
    // A mode with "w" writes from the start without emptying the file, and one with "a" always at the end;
    // both create a missing file. Any other mode reads.
    virtual int fopen(const CStringWrapper& aName, const CStringWrapper& aMode) = 0;

    // The file is closed even when its last bytes could not be written and the result says so.
    virtual int fclose() = 0;

    // The origin is SEEK_SET, SEEK_CUR, or any other value for the end. A failure leaves the position alone.
    virtual int fseek(std::int64_t aOffset, int aOrigin) = 0;

    virtual int fflush() = 0;

    // These three give the bytes transferred, fewer than asked for on a failure or at the end of the file.
    virtual int fwrite(const CStringWrapper& aBytes) = 0;
    virtual int fwrite(const void* aBytes, unsigned long aLength) = 0;
    virtual int fread(void* aBytes, unsigned long aLength) = 0;

    // -1 when the file is not open.
    virtual std::int64_t ftell() = 0;

    // 1 at or beyond the end, and when the file is not open.
    virtual int fEof() = 0;

    // Does nothing, since nobody else can open the file.
    virtual int Lock(unsigned long aOffset, unsigned long aLength) = 0;

    virtual const CStringWrapper& GetFileName() = 0;

    // A buffered file keeps the size between 1 KiB and 64 KiB. Returns the argument.
    virtual int SetBufferSize(int aSize) = 0;
};

class TESMOR_API CQVFileFactory {
public:
    enum QV_FILE_TYPE : int { QV_FILE_SIMPLE, QV_FILE_BUFFERED };

    // The object has no references yet: the caller adds the first. Null for an unknown type.
    static IQVFile* CreateQVFile(QV_FILE_TYPE aType);
};
