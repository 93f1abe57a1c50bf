#pragma once

#include "app/detect/detecthandler.h"

#include <cstdint>

// Reads the size of the physical memory and how much of it is free, in bytes.
class CMemoryInfoHandler : public IDetectHandler {
public:
    int GetType() const override { return DETECT_MEMORY; }
    int DoDetect() override;

    uint64_t m_ullTotalPhys = 0;
    uint64_t m_ullAvailPhys = 0;

private:
    int LogSystemMemoryInfo();
};
