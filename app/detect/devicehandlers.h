#pragma once

#include "Tesmor/platform.h"
#include "app/detect/detecthandler.h"

#include <string>
#include <vector>

// A DirectShow device. A name that could not be read is empty.
struct DeviceEntry {
    std::wstring strDisplayName;
    std::wstring strFriendlyName;
    // The position in its category, in which the aliases that are left out count too.
    int nIndex = 0;
};

// Lists the sound capture and playback devices.
class CAudioDeviceHandler : public IDetectHandler {
public:
    int GetType() const override { return DETECT_AUDIO; }
    int DoDetect() override;

    std::vector<DeviceEntry> m_captureDevices;
    std::vector<DeviceEntry> m_renderDevices;
};

// Lists the cameras.
class CVideoDeviceHandler : public IDetectHandler {
public:
    int GetType() const override { return DETECT_VIDEO; }
    int DoDetect() override;

    std::vector<DeviceEntry> m_videoDevices;
};

// Appends the devices of a DirectShow category, without their aliases. The calling thread must not have
// initialised COM. Answers S_FALSE when the category was read to its end.
HRESULT EnumDevicesByCategory(const CLSID& aCategory, std::vector<DeviceEntry>& aDevices);

// Whether a friendly name is one of those under which DirectShow offers a device a second time.
bool IsDeviceAlias(const std::wstring& aFriendlyName);
