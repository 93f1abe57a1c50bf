#pragma once

#include "Tesmor/platform.h"

#include <string>

namespace test {

// Saves as a PNG what the screen shows in the place of a window, once that window has been painted.
void SaveScreenshot(HWND aWindow, const std::string& aPath);

} // namespace test
