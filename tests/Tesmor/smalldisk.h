#pragma once

#include "tests/support/host.h"

namespace test {

// The folder "small", on a disk of its own that holds 8 KiB, half of it taken until MakeRoom.
class CSmallDisk {
public:
    static constexpr int kRoom = 4096;

    CSmallDisk() {
        RunOnHost("mkdir -p small && mount -t tmpfs -o size=8k none small");
        WriteFile("small/ballast", std::string(kRoom, 'x'));
    }

    ~CSmallDisk() { CHostProcess("umount -l small").Wait(); }

    void MakeRoom() { RunOnHost("rm small/ballast"); }
};

} // namespace test
