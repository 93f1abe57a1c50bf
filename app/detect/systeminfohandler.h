#pragma once

#include "app/detect/detecthandler.h"
#include "app/detect/wmiinfo.h"

#include <string>

// What the version functions say about the system.
struct SystemVersion {
    int major = 0;
    int minor = 0;
    DWORD platform = VER_PLATFORM_WIN32_NT;
    bool workstation = true;
    bool amd64 = false;
    bool serverR2 = false;
};

// Finds the name and version of the operating system: from WMI, or else from the version functions.
class CSystemInfoHandler : public IDetectHandler {
public:
    int GetType() const override { return DETECT_SYSTEM; }
    int DoDetect() override;

    // Takes the results from the instances of Win32_OperatingSystem. False when they hold no usable version.
    bool ReadSystemItems(const WmiItems& aItems);

    // Takes the results from the version numbers alone.
    void ReadSystemVersion(const SystemVersion& aVersion);

    int m_dwMajorVersion = 0;
    int m_dwMinorVersion = 0;
    std::wstring m_strOSName;
    bool m_bWin7OrLater = false;

private:
    bool WMIGetSystemInfo();
    bool GetSystemVersionInfo();
};
