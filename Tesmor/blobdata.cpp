#include "Tesmor/blobdata.h"

#include "Tesmor/log.h"
#include "Tesmor/result.h"

#include <new>

int CBlobData::CreateBlobData(DWORD aSize, CBlobData*& aBlob) {
    aBlob = nullptr;
    LOG_ASSERT_RETURN(aSize > 0, RV_ERROR_INVALID_ARG);

    const size_t total = sizeof(CBlobData) + aSize;
    void* memory = total > aSize ? ::operator new(total, std::nothrow) : nullptr;
    if (!memory)
        return RV_ERROR_OUT_OF_MEMORY;
    aBlob = new (memory) CBlobData(aSize);
    aBlob->AddReference();
    return RV_OK;
}

void CBlobData::OnReferenceDestroy() {
    this->~CBlobData();
    ::operator delete(this);
}
