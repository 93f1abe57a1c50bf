#pragma once

#include "app/detect/detecthandler.h"

#include <string>

// Looks for the running process of a security suite that is known to disturb meetings.
class CProcessHandler : public IDetectHandler {
public:
    int GetType() const override { return DETECT_PROCESS; }
    int DoDetect() override;

    std::wstring m_strProcessName = L"360tray.exe";
    bool m_bFound = false;

private:
    void CheckProcess();
};
