#include "Tesmor/handle.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"
#include "Tesmor/text.h"
#include "Tesmor/util.h"

#include <winioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The size of a root such as "C:\" with its terminator.
constexpr size_t kRootSize = 4;
constexpr size_t kDriveLetters = 26;

void RemoveFolder(const std::wstring& aFolder) {
    if (!RemoveDirectoryW(aFolder.c_str()))
        LOG_TRACE(LOG_INFO, "ERROR=" << GetLastError());
}

void RemoveFile(const std::wstring& aPath) {
    if (_wremove(aPath.c_str()) != 0) {
        const char* reason = std::strerror(errno);
        LOG_TRACE(LOG_INFO,
                  "CLocalRecorder::RemoveAllFiles, can't remove the file=" << aPath << ", reason=" << reason);
    }
}

// False when the folder cannot be listed. Wide names reach the files that the ANSI code page cannot spell.
bool EmptyFolder(const std::wstring& aFolder) {
    WIN32_FIND_DATAW entry;
    const CFindHandle search(FindFirstFileW((aFolder + L"\\*.*").c_str(), &entry));
    if (!search)
        return false;
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::wstring path = aFolder + L'\\' + name;
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            RemoveFile(path);
        else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || EmptyFolder(path))
            RemoveFolder(path);
    } while (FindNextFileW(search.Get(), &entry));
    return true;
}

} // namespace

int CUtilAPI::RemoveAllFiles(const CStringWrapper& aFolder, int aRemoveFolder) {
    if (aFolder.empty()) {
        LOG_ASSERT_FAILED("strPath.length() > 0");
        return RV_ERROR_INVALID_ARG;
    }
    std::wstring folder = AnsiToWide(aFolder);
    if (folder.back() == L'\\')
        folder.pop_back();
    if (EmptyFolder(folder) && aRemoveFolder)
        RemoveFolder(folder);
    return RV_OK;
}

const char* CUtilAPI::GetMaxFreeSpaceDisk() {
    static char s_chosen[kRootSize];
    if (*s_chosen)
        return s_chosen;

    char roots[kDriveLetters * kRootSize + 1] = {};
    GetLogicalDriveStringsA(sizeof(roots), roots);
    const char* best = nullptr;
    ULONGLONG mostFree = 0;
    for (const char* root = roots; *root; root += kRootSize) {
        ULARGE_INTEGER available;
        if (GetDriveTypeA(root) == DRIVE_FIXED && !IsUSBDisk(root) && CanAccess(root) &&
            GetDiskFreeSpaceExA(root, &available, nullptr, nullptr) &&
            (!best || available.QuadPart > mostFree)) {
            best = root;
            mostFree = available.QuadPart;
        }
    }
    if (!best)
        return nullptr;
    std::memcpy(s_chosen, best, kRootSize);
    return s_chosen;
}

int CUtilAPI::IsUSBDisk(const char* aRoot) {
    const std::string path = R"(\\?\)" + std::string(TrimRight(aRoot, "\\"));
    const CKernelHandle volume(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                           nullptr));
    STORAGE_PROPERTY_QUERY query{StorageDeviceProperty, PropertyStandardQuery, {}};
    STORAGE_DEVICE_DESCRIPTOR device{};
    DWORD size = 0;
    return volume &&
           DeviceIoControl(volume.Get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &device,
                           sizeof(device), &size, nullptr) &&
           device.BusType == BusTypeUsb;
}

int CUtilAPI::CanAccess(const char* aRoot) {
    const std::string probe = std::string(aRoot) + "vorthamtmp";
    if (!CreateDirectoryA(probe.c_str(), nullptr))
        return GetLastError() == ERROR_ALREADY_EXISTS;
    RemoveDirectoryA(probe.c_str());
    return 1;
}
