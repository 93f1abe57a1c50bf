#pragma once

#include "app/detect/detecthandler.h"
#include "app/detect/wmiinfo.h"

#include <string>
#include <vector>

struct DisplayAdapterInfo {
    std::wstring strDescription;
    // The size of the primary screen, whichever adapter drives it.
    int nScreenWidth = 0;
    int nScreenHeight = 0;
    int nRefreshRate = 0;
    bool bExternalDac = false;
};

// Lists the display adapters that WMI knows, without the mirror driver.
class CDisplayAdapterHandler : public IDetectHandler {
public:
    int GetType() const override { return DETECT_DISPLAY; }
    int DoDetect() override;

    // The first adapter with an external DAC, else the first adapter, else null.
    const DisplayAdapterInfo* GetPreferredAdapter() const;

    // Takes the adapters from the instances of Win32_VideoController.
    void ReadControllerItems(const WmiItems& aItems, int aScreenWidth, int aScreenHeight);

    std::vector<DisplayAdapterInfo> m_displayAdapters;

private:
    void WMIGetDisplayAdapterInfo();
};
