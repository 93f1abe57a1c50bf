#include "SkinKit/skinfiles.h"

#include "Tesmor/handle.h"
#include "Tesmor/readfile.h"
#include "Tesmor/text.h"

#include <unzip.h>

#include <iowin32.h>

namespace {

// No part of a skin comes near this; a damaged archive may claim any size.
constexpr DWORD kMaxFileSize = 16 * 1024 * 1024;
constexpr DWORD kMaxPathLength = 32768;

struct ZipTraits : HandleTraitsT<unzFile> {
    static void Close(unzFile aZip) { unzClose(aZip); }
};

std::optional<std::string> UnpackCurrent(unzFile aZip, ZPOS64_T aSize) {
    if (aSize > kMaxFileSize || unzOpenCurrentFile(aZip) != UNZ_OK)
        return std::nullopt;
    std::string content(static_cast<size_t>(aSize), '\0');
    const int read = unzReadCurrentFile(aZip, content.data(), static_cast<unsigned>(aSize));
    // Closing compares the checksum.
    if (unzCloseCurrentFile(aZip) != UNZ_OK || read != static_cast<int>(aSize))
        return std::nullopt;
    return content;
}

} // namespace

std::optional<ZipEntries> ReadZipEntries(const std::wstring& aArchivePath, std::string_view aPrefix) {
    zlib_filefunc64_def fileFunctions;
    fill_win32_filefunc64W(&fileFunctions);
    const CHandleT<ZipTraits> zip(unzOpen2_64(aArchivePath.c_str(), &fileFunctions));
    if (!zip)
        return std::nullopt;

    ZipEntries entries;
    int status = unzGoToFirstFile(zip.Get());
    for (; status == UNZ_OK; status = unzGoToNextFile(zip.Get())) {
        unz_file_info64 info;
        char path[MAX_PATH + 1] = {};
        if (unzGetCurrentFileInfo64(zip.Get(), &info, path, MAX_PATH, nullptr, 0, nullptr, 0) != UNZ_OK)
            return std::nullopt;
        if (!StartsWith(path, aPrefix))
            continue;
        auto content = UnpackCurrent(zip.Get(), info.uncompressed_size);
        if (!content)
            return std::nullopt;
        entries[path] = std::move(*content);
    }
    if (status != UNZ_END_OF_LIST_OF_FILE)
        return std::nullopt;
    return entries;
}

std::optional<std::string> ReadSkinFile(const std::wstring& aPath) {
    return ReadUpTo(OpenForReading(aPath), kMaxFileSize);
}

std::wstring GetModuleFolder(HMODULE aModule) {
    std::wstring path(kMaxPathLength, L'\0');
    path.resize(GetModuleFileNameW(aModule, path.data(), kMaxPathLength));
    return path.substr(0, path.rfind(L'\\') + 1);
}
