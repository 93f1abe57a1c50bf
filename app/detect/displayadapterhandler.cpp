/*
 * Joins two sources into the list of display adapters: WMI names the controllers with their
 * refresh rate and DAC, and the display settings give one screen size that goes into each entry.
 * If the query fails, the list is left as it was, and the check still answers 1.
 */
#include "app/detect/displayadapterhandler.h"

#include "Tesmor/log.h"

#include <cstdlib>

namespace {

// On a screen that Windows scales, the system metrics count the program's enlarged pixels, not the screen's.
SIZE GetPrimaryScreenSize() {
    DEVMODEW mode{};
    // The call needs the size to know which version of the structure it is to fill.
    mode.dmSize = sizeof(mode);
    if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode))
        return {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    return {static_cast<LONG>(mode.dmPelsWidth), static_cast<LONG>(mode.dmPelsHeight)};
}

} // namespace

int CDisplayAdapterHandler::DoDetect() {
    LOG_TRACE_THIS(LOG_INFO, "CDisplayAdapterHandler::DoDetect");
    WMIGetDisplayAdapterInfo();
    return 1;
}

void CDisplayAdapterHandler::WMIGetDisplayAdapterInfo() {
    WmiItems items;
    if (!theWmiInfo.GetMutilpleItemInfo(L"Win32_VideoController",
                                        {L"Description", L"AdapterDACType", L"CurrentHorizontalResolution",
                                         L"CurrentVerticalResolution", L"CurrentRefreshRate"},
                                        items)) {
        LOG_TRACE_THIS(LOG_INFO, "theWmiInfo.GetMutilpleItemInfo FAILED!");
        return;
    }
    const SIZE screen = GetPrimaryScreenSize();
    ReadControllerItems(items, screen.cx, screen.cy);
}

void CDisplayAdapterHandler::ReadControllerItems(const WmiItems& aItems, int aScreenWidth,
                                                 int aScreenHeight) {
    // The order is that of the properties in the query, so the two must change together. Width and
    // height hold their places in the row, but the entries take the screen's size instead.
    enum { kDescription, kDacType, kWidth, kHeight, kRefreshRate, kCount };
    for (const auto& [number, values] : aItems) {
        // The count is checked first, as a shorter row must not be read by index.
        if (values.size() == kCount && values[kDescription] != kMirrorDriver) {
            // A rate without digits becomes 0, and a DAC type other than exactly "Internal", even
            // an empty one, counts as external.
            m_displayAdapters.push_back({values[kDescription], aScreenWidth, aScreenHeight,
                                         _wtoi(values[kRefreshRate].c_str()),
                                         values[kDacType] != L"Internal"});
        }
    }
}

// The pointer leads into m_displayAdapters and holds only until that list changes.
const DisplayAdapterInfo* CDisplayAdapterHandler::GetPreferredAdapter() const {
    for (const DisplayAdapterInfo& adapter : m_displayAdapters) {
        if (adapter.bExternalDac)
            return &adapter;
    }
    return m_displayAdapters.empty() ? nullptr : &m_displayAdapters.front();
}
