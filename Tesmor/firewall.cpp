#include "Tesmor/com.h"
#include "Tesmor/log.h"
#include "Tesmor/util.h"

#include <netfw.h>

namespace {

// The numbers appear in the log.
enum FW_ERROR_CODE {
    FW_OK = 0,
    FW_ERROR_NO_PROFILE = 1,
    FW_ERROR_CREATE_MANAGER = 2,
    FW_ERROR_LOCAL_POLICY = 3,
    FW_ERROR_CURRENT_PROFILE = 4,
    FW_ERROR_NULL_ARGUMENT = 7,
    FW_ERROR_APPLICATION_LIST = 8,
    FW_ERROR_ENABLED_STATE = 9,
    FW_ERROR_CREATE_APPLICATION = 10,
    FW_ERROR_SYSTEM_STRING = 11,
    FW_ERROR_SET_IMAGE_PATH = 12,
    FW_ERROR_SET_NAME = 13,
    FW_ERROR_ADD_APPLICATION = 14,
};

template <class Interface>
HRESULT CreateObject(REFCLSID aClass, CComPtrT<Interface>& aObject) {
    return CoCreateInstance(aClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(Interface), aObject.PutVoid());
}

FW_ERROR_CODE GetCurrentProfile(CComPtrT<INetFwProfile>& aProfile) {
    CComPtrT<INetFwMgr> manager;
    if (FAILED(CreateObject(__uuidof(NetFwMgr), manager)))
        return FW_ERROR_CREATE_MANAGER;
    CComPtrT<INetFwPolicy> policy;
    if (FAILED(manager->get_LocalPolicy(policy.Put())))
        return FW_ERROR_LOCAL_POLICY;
    return FAILED(policy->get_CurrentProfile(aProfile.Put())) ? FW_ERROR_CURRENT_PROFILE : FW_OK;
}

FW_ERROR_CODE AddApplication(INetFwAuthorizedApplications& aList, BSTR aImagePath, const wchar_t* aName) {
    CComPtrT<INetFwAuthorizedApplication> application;
    if (FAILED(CreateObject(__uuidof(NetFwAuthorizedApplication), application)))
        return FW_ERROR_CREATE_APPLICATION;
    if (FAILED(application->put_ProcessImageFileName(aImagePath)))
        return FW_ERROR_SET_IMAGE_PATH;
    const CBstr name = MakeBstr(aName);
    if (SysStringLen(name.Get()) == 0)
        return FW_ERROR_SYSTEM_STRING;
    if (FAILED(application->put_Name(name.Get())))
        return FW_ERROR_SET_NAME;
    return FAILED(aList.Add(application.Get())) ? FW_ERROR_ADD_APPLICATION : FW_OK;
}

FW_ERROR_CODE Authorize(INetFwProfile* aProfile, const wchar_t* aImagePath, const wchar_t* aName) {
    if (!aProfile)
        return FW_ERROR_NO_PROFILE;
    if (!aImagePath || !aName)
        return FW_ERROR_NULL_ARGUMENT;
    CComPtrT<INetFwAuthorizedApplications> list;
    if (FAILED(aProfile->get_AuthorizedApplications(list.Put())))
        return FW_ERROR_APPLICATION_LIST;
    const CBstr imagePath = MakeBstr(aImagePath);
    if (SysStringLen(imagePath.Get()) == 0)
        return FW_ERROR_SYSTEM_STRING;

    CComPtrT<INetFwAuthorizedApplication> listed;
    VARIANT_BOOL enabled = VARIANT_FALSE;
    if (SUCCEEDED(list->Item(imagePath.Get(), listed.Put())) && FAILED(listed->get_Enabled(&enabled)))
        return FW_ERROR_ENABLED_STATE;
    return enabled == VARIANT_TRUE ? FW_OK : AddApplication(*list.Get(), imagePath.Get(), aName);
}

} // namespace

void CUtilAPI::EnableApplication(const wchar_t* aImagePath, const wchar_t* aName) {
    CComPtrT<INetFwProfile> profile;
    if (const FW_ERROR_CODE error = GetCurrentProfile(profile)) {
        LOG_TRACE(LOG_INFO, "CUtilAPI::EnableApplication, can't init the firewall, nErr=" << error);
        return;
    }
    if (const FW_ERROR_CODE error = Authorize(profile.Get(), aImagePath, aName))
        LOG_TRACE(LOG_INFO,
                  "CUtilAPI::EnableApplication, can't add appliaction to  the firewall, nErr=" << error);
}
