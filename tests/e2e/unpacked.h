#pragma once

#include "tests/support/klorb.h"

namespace test {

// A user's first start: the package freshly unpacked, and no saved settings.
struct Unpacked {
    static constexpr char kFolder[] = "unpacked-package";

    Unpacked() {
        RunOnHost(std::string("rm -rf zip ") + kFolder +
                  " && python3 -m zipfile -e KLORB-*-win32.zip zip && " + "mv zip/KLORB-* " + kFolder);
        ClearUserFiles();
    }
};

// The same, with its settings pointed at stand-in services.
struct Deployed : Unpacked {
    Deployed() { SetServiceHosts(CStandIns::kHost, CStandIns::kHost, kFolder); }
};

} // namespace test
