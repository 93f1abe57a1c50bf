/*
 * Copies two figures of one system call into the fields; when the call fails, they keep their
 * values and the check answers 0.
 */
#include "app/detect/memoryinfohandler.h"

#include "Tesmor/log.h"
#include "Tesmor/platform.h"

int CMemoryInfoHandler::DoDetect() {
    LOG_TRACE_THIS(LOG_INFO, "CMemoryInfoHandler::DoDetect()");
    return LogSystemMemoryInfo();
}

int CMemoryInfoHandler::LogSystemMemoryInfo() {
    MEMORYSTATUSEX status{};
    // The call fails unless the size is set beforehand.
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) {
        LOG_TRACE_THIS(LOG_INFO, "GlobalMemoryStatusEx fail, lastErrorCode:" << GetLastError());
        return 0;
    }
    m_ullTotalPhys = status.ullTotalPhys;
    m_ullAvailPhys = status.ullAvailPhys;
    LOG_TRACE_THIS(LOG_INFO,
                   "m_ullTotalPhys = " << m_ullTotalPhys << ", m_ullAvailPhys = " << m_ullAvailPhys);
    return 1;
}
