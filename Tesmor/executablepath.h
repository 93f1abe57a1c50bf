#pragma once

#include <string>

// Where the process's executable is, whichever module asks.
struct ExecutablePath {
    std::wstring folder; // Without a final backslash.
    std::wstring fileName;
};

ExecutablePath GetExecutablePath();
