/*
 * Links duplicated packages at a remembered tail, and hands the whole chain over in Take.
 */
#include "Ravlin/http/packagechain.h"

#include <utility>

int CPackageChain::Append(const CDataPackage& aData) {
    CDataPackage* copy = aData.DuplicatePackage();
    if (!copy)
        return RV_ERROR_OUT_OF_MEMORY;

    if (m_first)
        m_last->Append(copy);
    else
        m_first.reset(copy);
    // A duplicate can itself be several blocks, so the tail moves on to the last. m_last counts
    // only while m_first is set.
    for (m_last = copy; m_last->GetNext();)
        m_last = m_last->GetNext();
    m_length += aData.GetPackageLength();
    return RV_OK;
}

void CPackageChain::DropConsumed() {
    if (m_first)
        m_first.reset(m_first.release()->ReclaimGarbage());
    m_length = m_first ? m_first->GetPackageLength() : 0;
}

CPackagePtr CPackageChain::Take() {
    m_length = 0;
    return std::move(m_first);
}
