#pragma once

#include <string>

class CCpuInfoHandler;
class CIPSiteHandler;
class CMemoryInfoHandler;
class CServerNetHandler;

// The two lines under the headline of a finished run. aFailed says that a check of that section did not pass.
// Any of the checks may be null.

// Empty when there is nothing to say.
std::wstring SummarizeNetwork(bool aFailed, const CIPSiteHandler* aSite, const CServerNetHandler* aServers);

std::wstring SummarizeSystem(bool aFailed, const CCpuInfoHandler* aCpu, const CMemoryInfoHandler* aMemory);
