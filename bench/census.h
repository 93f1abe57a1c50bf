#pragma once

// What a process holds. Wine tells none of it from outside, so census.dll is loaded into the process: it
// counts, leaves this in the file mapping kCensusName, and unloads itself.
struct Census {
    double handles;
    double gdiObjects;
    double heapBytes;
};

constexpr wchar_t kCensusName[] = L"KLORB.bench.census";
