#include "app/detect/diskspacehandler.h"

#include "Tesmor/log.h"
#include "Tesmor/platform.h"

#include <shlobj.h>

namespace {

uint64_t GetFolderDriveSpace(int aSpecialFolder) {
    wchar_t path[MAX_PATH] = {};
    return SHGetSpecialFolderPathW(GetDesktopWindow(), path, aSpecialFolder, FALSE) ? GetDriveFreeBytes(path)
                                                                                    : 0;
}

} // namespace

int CDiskSpaceHandler::DoDetect() {
    LOG_TRACE_THIS(LOG_INFO, "CDiskSpaceHandler::DoDetect()");
    m_ullWindowsDriveFree = GetFolderDriveSpace(CSIDL_WINDOWS);
    m_ullAppDataDriveFree = GetFolderDriveSpace(CSIDL_APPDATA);
    LOG_TRACE_THIS(LOG_INFO,
                   "m_ullWindowsDriveFree = " << m_ullWindowsDriveFree
                                              << ", m_ullAppDataDriveFree = " << m_ullAppDataDriveFree);
    return 1;
}

uint64_t GetDriveFreeBytes(const std::wstring& aFolder) {
    const size_t backslash = aFolder.find(L'\\');
    if (backslash == std::wstring::npos || backslash < 2)
        return 0;
    ULARGE_INTEGER available, total, free;
    return GetDiskFreeSpaceExW(aFolder.substr(0, backslash).c_str(), &available, &total, &free)
               ? free.QuadPart
               : 0;
}
