#include "Tesmor/util.h"

#include "Tesmor/com.h"
#include "Tesmor/log.h"
#include "Tesmor/platform.h"
#include "Tesmor/result.h"
#include "Tesmor/text.h"

#include <cstdlib>
#include <cstring>

namespace {

thread_local unsigned s_comUsers = 0;

} // namespace

int CUtilAPI::InitBoxEnv() {
    return RV_OK;
}

const char* CUtilAPI::GetLastSubStrNoCase(const char* aText, const char* aPart) {
    if (!aText || !aPart || !*aPart)
        return nullptr;
    const std::string_view part = aPart;
    for (std::string_view text = aText; text.size() >= part.size(); text.remove_suffix(1)) {
        if (EndsWithNoCase(text, part))
            return aText + text.size() - part.size();
    }
    return nullptr;
}

char* CUtilAPI::CopyString(const char* aText) {
    return aText ? std::strcpy(new char[std::strlen(aText) + 1], aText) : nullptr;
}

unsigned long CUtilAPI::GetLocalIP() {
    char name[256];
    if (gethostname(name, sizeof(name)) != 0)
        return 0;
    const hostent* host = gethostbyname(name);
    unsigned long address = 0;
    if (host && host->h_addr_list[0])
        std::memcpy(&address, host->h_addr_list[0], sizeof(address));
    return address;
}

unsigned long CUtilAPI::GetIPValue(const char* aDotted) {
    if (!aDotted)
        return 0;
    unsigned long value = static_cast<unsigned char>(std::atoi(aDotted));
    for (int dots = 0; dots < 3; ++dots) {
        aDotted = std::strchr(aDotted, '.');
        if (!aDotted)
            return 0;
        value = value << 8 | static_cast<unsigned char>(std::atoi(++aDotted));
    }
    return value;
}

int CUtilAPI::CoInitialize() {
    LOG_TRACE(LOG_INFO, "CoInitialize begin, threadid=" << GetCurrentThreadId());
    if (s_comUsers == 0) {
        const HRESULT result = ::CoInitialize(nullptr);
        // COM counts this answer as one more initialisation, which nobody would undo.
        if (result == S_FALSE)
            ::CoUninitialize();
        if (result != S_OK)
            return RV_ERROR_FAILURE;
        LOG_TRACE(LOG_INFO, "CoInitialize, threadid=" << GetCurrentThreadId());
    }
    ++s_comUsers;
    return RV_OK;
}

void CUtilAPI::CoUninitialize() {
    LOG_TRACE(LOG_INFO, "CoUninitialize begin, threadid=" << GetCurrentThreadId());
    if (s_comUsers == 0 || --s_comUsers > 0)
        return;
    ::CoUninitialize();
    LOG_TRACE(LOG_INFO, "CoUninitialize, threadid=" << GetCurrentThreadId());
}
