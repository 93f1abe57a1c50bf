#pragma once

#include "Tesmor/platform.h"

#include <string>

// The name that CUtilAPI::GetMachineInfo gives to a version of Windows on a PROCESSOR_ARCHITECTURE_ value.
std::string NameWindowsVersion(const OSVERSIONINFOW& aVersion, WORD aArchitecture);
