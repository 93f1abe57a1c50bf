/*
 * Drives one full run through CKlorb, taking the picture only after the log says that the run has
 * finished.
 */
#include "tests/support/klorb.h"
#include "tests/support/screenshot.h"

TEST_CASE("KLORB in the current folder is taken through one run, and its summary saved as screenshot.png") {
    const test::CKlorb klorb;
    klorb.Start();
    klorb.AwaitLog(test::CKlorb::kRunFinished);
    test::SaveScreenshot(klorb.MainWindow(), "screenshot.png");
    CHECK(klorb.Close() == 0);
}
