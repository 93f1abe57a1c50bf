#pragma once

#include "Tesmor/platform.h"

#include <optional>
#include <vector>

// The ids of the running processes whose executable has one of the names, without regard to case.
// Nothing when the system gives no snapshot; GetLastError then tells why.
std::optional<std::vector<DWORD>> FindProcesses(const std::vector<const wchar_t*>& aExeNames);
