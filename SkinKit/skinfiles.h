#pragma once

#include "Tesmor/platform.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The contents of files by their paths within an archive, which use forward slashes.
using ZipEntries = std::map<std::string, std::string, std::less<>>;

// Unpacks the files whose path begins with aPrefix. Nothing when the archive or one of those is damaged.
std::optional<ZipEntries> ReadZipEntries(const std::wstring& aArchivePath, std::string_view aPrefix = {});

// Nothing when the file cannot be read.
std::optional<std::string> ReadSkinFile(const std::wstring& aPath);

// The folder of a module, or of the program for null, ending in a backslash.
std::wstring GetModuleFolder(HMODULE aModule);
