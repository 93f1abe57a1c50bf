#include "app/detect/processhandler.h"

#include "Tesmor/log.h"
#include "app/detect/processlist.h"

int CProcessHandler::DoDetect() {
    LOG_TRACE_THIS(LOG_INFO, "CProcessHandler::DoDetect");
    CheckProcess();
    return 1;
}

void CProcessHandler::CheckProcess() {
    const auto ids = FindProcesses({m_strProcessName.c_str()});
    if (!ids)
        LOG_TRACE(LOG_ERROR, "CollectTopWindowAndProcess CreateToolhelp32Snapshot err = " << GetLastError());
    m_bFound = ids && !ids->empty();
}
