/*
 * Turns a special folder's path into the root that Windows can be asked about, a drive or a
 * network share, and reads the free bytes there. The check does this for two folders in turn; a
 * step that fails gives 0 for that folder only, and the check answers 1 in either case.
 */
#include "app/detect/diskspacehandler.h"

#include "Tesmor/log.h"
#include "Tesmor/platform.h"

#include <shlobj.h>

#include <algorithm>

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
    const std::wstring root = GetFolderRoot(aFolder);
    ULARGE_INTEGER available, total, free;
    // This is all the free space, not the part that a disk quota leaves to the user.
    return !root.empty() && GetDiskFreeSpaceExW(root.c_str(), &available, &total, &free) ? free.QuadPart : 0;
}

std::wstring GetFolderRoot(const std::wstring& aFolder) {
    constexpr std::wstring_view kNetworkPrefix = L"\\\\";
    if (aFolder.compare(0, kNetworkPrefix.size(), kNetworkPrefix) != 0) {
        const size_t backslash = aFolder.find(L'\\');
        // In "C:\Windows" the backslash is at 2, which leaves "C:"; "\Windows" has it at 0 and
        // names no drive.
        return backslash == std::wstring::npos || backslash < 2 ? std::wstring()
                                                                : aFolder.substr(0, backslash);
    }
    // A share is asked by its name, which must end in a backslash.
    const size_t server = aFolder.find(L'\\', kNetworkPrefix.size());
    // "\\server" has no further backslash, so it names no share.
    if (server == std::wstring::npos || server == kNetworkPrefix.size())
        return {};
    // Without a folder after the share, find gives npos and the path's length takes its place:
    // "\\server\share" is cut at 14 and gets a backslash.
    const size_t share = std::min(aFolder.find(L'\\', server + 1), aFolder.size());
    return share == server + 1 ? std::wstring() : aFolder.substr(0, share) + L'\\';
}
