#pragma once

#include "Tesmor/export.h"
#include "Tesmor/platform.h"

// A millisecond stamp that runs on from a value the caller sets. It takes no lock.
class TESMOR_API CRelativeTimeStamp {
public:
    // The process-wide stamp, which lives until DestroyInstance.
    static CRelativeTimeStamp* Instance();
    static void DestroyInstance();

    CRelativeTimeStamp();
    CRelativeTimeStamp(const CRelativeTimeStamp&) = default;
    CRelativeTimeStamp& operator=(const CRelativeTimeStamp& aOther);
    ~CRelativeTimeStamp();

    void SetRootTimestamp(int aRoot);
    DWORD GetRelativeTimeStamp();

private:
    static CRelativeTimeStamp* s_instance;

    int m_nRootTimeStamp = 0;
    DWORD m_dwSetTimeStamp = GetTickCount();
};
