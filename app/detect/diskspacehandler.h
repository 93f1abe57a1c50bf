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

// The free bytes of the drive that a folder's path starts with; 0 when it starts with none.
uint64_t GetDriveFreeBytes(const std::wstring& aFolder);
