/*
 * Reads DirectShow's system device enumerator into lists of names and positions for the sound and
 * camera checks. Each check empties its lists and has EnumDevicesByCategory fill them; that
 * function walks the category's monikers, reads two names from each and drops the aliases. It
 * holds COM open only for its own run, so that two calls in a row both start on a thread without
 * COM.
 */
#include "app/detect/devicehandlers.h"

#include "Tesmor/com.h"
#include "Tesmor/log.h"
#include "app/detect/wmiinfo.h"

#include <strmif.h>
#include <uuids.h>

#include <utility>

namespace {

std::wstring ReadDisplayName(IMoniker& aDevice) {
    wchar_t* text = nullptr;
    // The text comes from COM's task allocator and is the caller's to free, hence the copy before
    // CoTaskMemFree.
    if (FAILED(aDevice.GetDisplayName(nullptr, nullptr, &text)) || !text)
        return {};
    std::wstring name = text;
    CoTaskMemFree(text);
    return name;
}

std::wstring ReadFriendlyName(IMoniker& aDevice) {
    CComPtrT<IPropertyBag> properties;
    CVariant name;
    // The type set beforehand asks the property bag for a string.
    name.vt = VT_BSTR;
    name.bstrVal = nullptr;
    if (FAILED(aDevice.BindToStorage(nullptr, nullptr, IID_IPropertyBag, properties.PutVoid())) ||
        FAILED(properties->Read(L"FriendlyName", &name, nullptr)))
        return {};
    return VariantToString(name);
}

} // namespace

bool IsDeviceAlias(const std::wstring& aFriendlyName) {
    // A backward search from position 0 can match only there, so this is a prefix test: "Default
    // DirectSound Device" is an alias, "USB Default" and an empty name are not.
    return aFriendlyName.rfind(L"Default", 0) == 0 || aFriendlyName.rfind(L"DirectSound", 0) == 0;
}

HRESULT EnumDevicesByCategory(const CLSID& aCategory, std::vector<DeviceEntry>& aDevices) {
    // Declared before the COM pointers, so that they are released first, while COM is still open.
    const CComScope com;
    if (com.GetResult() != S_OK)
        return com.GetResult();

    CComPtrT<ICreateDevEnum> categories;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                  categories.PutVoid());
    if (FAILED(hr))
        return hr;
    CComPtrT<IEnumMoniker> devices;
    hr = categories->CreateClassEnumerator(aCategory, devices.Put(), 0);
    // An empty category gives S_FALSE and a null enumerator, which must not be used.
    if (hr != S_OK)
        return hr;

    CComPtrT<IMoniker> device;
    for (int index = 0; (hr = devices->Next(1, device.Put(), nullptr)) == S_OK; ++index) {
        // The index runs over the aliases as well: with aliases at 0 and 2, the devices kept carry
        // 1 and 3.
        DeviceEntry entry{ReadDisplayName(*device.Get()), ReadFriendlyName(*device.Get()), index};
        LOG_TRACE(LOG_INFO, "device " << index << ": " << entry.strFriendlyName);
        if (!IsDeviceAlias(entry.strFriendlyName))
            aDevices.push_back(std::move(entry));
    }
    return hr;
}

int CAudioDeviceHandler::DoDetect() {
    LOG_TRACE_THIS(LOG_INFO, "CAudioDeviceHandler::DoDetect()");
    m_captureDevices.clear();
    m_renderDevices.clear();
    const HRESULT capture = EnumDevicesByCategory(CLSID_AudioInputDeviceCategory, m_captureDevices);
    const HRESULT render = EnumDevicesByCategory(CLSID_AudioRendererCategory, m_renderDevices);

    // Asked only for the lines that the query writes to the log.
    WmiItems soundDevices;
    if (!theWmiInfo.GetMutilpleItemInfo(L"Win32_SoundDevice", {L"Description", L"Name"}, soundDevices)) {
        LOG_TRACE_THIS(LOG_INFO, "the sound-device query failed");
        return 0;
    }
    return capture == S_OK && render == S_OK;
}

int CVideoDeviceHandler::DoDetect() {
    LOG_TRACE_THIS(LOG_INFO, "CVideoDeviceHandler::DoDetect");
    m_videoDevices.clear();
    return EnumDevicesByCategory(CLSID_VideoInputDeviceCategory, m_videoDevices) == S_OK;
}
