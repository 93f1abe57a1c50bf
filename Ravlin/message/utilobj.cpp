#include "Ravlin/message/utilobj.h"

#include "Tesmor/log.h"
#include "Tesmor/result.h"

#include <algorithm>
#include <cstring>

int CNoMallocDataBlock::Read(void* aDst, unsigned long aCount, unsigned long* aReadCount) {
    LOG_ASSERT_RETURN(aDst, RV_ERROR_INVALID_ARG);
    LOG_ASSERT_RETURN(m_currentRead, RV_ERROR_NOT_INITIALIZED);

    const auto count = std::min(aCount, static_cast<unsigned long>(m_end - m_currentRead));
    std::memcpy(aDst, m_currentRead, count);
    m_currentRead += count;
    if (aReadCount)
        *aReadCount = count;
    return count == aCount ? RV_OK : RV_ERROR_PARTIAL_DATA;
}
