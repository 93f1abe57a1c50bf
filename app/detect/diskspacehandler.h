#pragma once

#include "app/detect/detecthandler.h"

#include <cstdint>
#include <string>

// Reads the free bytes of the drives that hold the Windows folder and the user's application data.
class CDiskSpaceHandler : public IDetectHandler {
public:
    int GetType() const override { return DETECT_DISK; }
    int DoDetect() override;

    uint64_t m_ullWindowsDriveFree = 0;
    uint64_t m_ullAppDataDriveFree = 0;
};

// The free bytes of the drive or the network share that a folder's path starts with; 0 when it starts with
// neither.
uint64_t GetDriveFreeBytes(const std::wstring& aFolder);

// What the free space of a folder is asked of: "C:" for "C:\Windows", "\\server\share\" for a folder on that
// share; empty for neither.
std::wstring GetFolderRoot(const std::wstring& aFolder);
