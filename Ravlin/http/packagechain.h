#pragma once

#include "Tesmor/datapackage.h"

// Gathers duplicates of packages into one chain, at a cost that does not grow with its length.
class CPackageChain {
public:
    // Answers RV_OK or RV_ERROR_OUT_OF_MEMORY.
    int Append(const CDataPackage& aData);

    // Frees the blocks that have been read through Get.
    void DropConsumed();

    // Both give null while the chain has no block.
    CDataPackage* Get() const { return m_first.get(); }
    CPackagePtr Take();

    DWORD GetLength() const { return m_length; }

private:
    CPackagePtr m_first;
    CDataPackage* m_last = nullptr;
    DWORD m_length = 0;
};
