#pragma once

#include "Tesmor/platform.h"

// The module that holds the library's code and resources.
HINSTANCE GetRavlinModule();
