#include "Tesmor/relativetimestamp.h"

#include "Tesmor/log.h"

#include <utility>

CRelativeTimeStamp* CRelativeTimeStamp::s_instance = nullptr;

CRelativeTimeStamp* CRelativeTimeStamp::Instance() {
    if (!s_instance)
        s_instance = new CRelativeTimeStamp;
    return s_instance;
}

void CRelativeTimeStamp::DestroyInstance() {
    delete std::exchange(s_instance, nullptr);
}

CRelativeTimeStamp::CRelativeTimeStamp() {
    LOG_TRACE_THIS(LOG_INFO, "CRelativeTimeStamp::CRelativeTimeStamp, m_nRootTimeStamp="
                                 << m_nRootTimeStamp << ", m_dwSetTimeStamp =" << m_dwSetTimeStamp);
}

CRelativeTimeStamp& CRelativeTimeStamp::operator=(const CRelativeTimeStamp&) = default;

CRelativeTimeStamp::~CRelativeTimeStamp() {
    LOG_TRACE(LOG_INFO, "CRelativeTimeStamp::~CRelativeTimeStamp, current=" << GetTickCount());
}

void CRelativeTimeStamp::SetRootTimestamp(int aRoot) {
    m_nRootTimeStamp = aRoot;
    m_dwSetTimeStamp = GetTickCount();
    LOG_TRACE(LOG_INFO, "CRelativeTimeStamp::SetRootTimestamp, m_nRootTimeStamp="
                            << m_nRootTimeStamp << ", m_dwSetTimeStamp =" << m_dwSetTimeStamp);
}

DWORD CRelativeTimeStamp::GetRelativeTimeStamp() {
    const DWORD tick = GetTickCount();
    const DWORD stamp = m_nRootTimeStamp + (tick - m_dwSetTimeStamp);
    if (tick >= m_dwSetTimeStamp)
        return stamp;

    m_nRootTimeStamp = static_cast<int>(stamp - 1);
    m_dwSetTimeStamp = tick;
    LOG_TRACE_THIS(LOG_INFO, "CRelativeTimeStamp::GetRelativeTimeStamp, timestamp should round, reset root "
                             "time stamp, m_dwRootTimeStamp="
                                 << m_nRootTimeStamp << ", m_dwSetTimeStamp=" << m_dwSetTimeStamp);
    return m_nRootTimeStamp;
}
