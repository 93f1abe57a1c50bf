#include "bench/census.h"

#include "Tesmor/handle.h"

namespace {

// Both kinds of handle are small indexes under Wine, so that each possible one can be tried.
constexpr UINT_PTR kHandleLimit = 0x4000;
constexpr UINT_PTR kHandleStep = 4;
constexpr UINT_PTR kGdiHandleLimit = 0x10000;
constexpr DWORD kMaxHeaps = 64;

Census Count() {
    Census census{};
    DWORD flags;
    for (UINT_PTR handle = kHandleStep; handle < kHandleLimit; handle += kHandleStep)
        census.handles += GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags) != 0;
    for (UINT_PTR handle = 1; handle < kGdiHandleLimit; ++handle)
        census.gdiObjects += GetObjectType(reinterpret_cast<HGDIOBJ>(handle)) != 0;

    HANDLE heaps[kMaxHeaps];
    const DWORD heapCount = GetProcessHeaps(kMaxHeaps, heaps);
    for (DWORD i = 0; i < heapCount && heapCount <= kMaxHeaps; ++i) {
        HeapLock(heaps[i]);
        for (PROCESS_HEAP_ENTRY entry{}; HeapWalk(heaps[i], &entry);) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                census.heapBytes += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    return census;
}

} // namespace

BOOL WINAPI DllMain(HINSTANCE /*aModule*/, DWORD aReason, void* /*aReserved*/) {
    if (aReason != DLL_PROCESS_ATTACH)
        return TRUE;
    const CKernelHandle mapping(OpenFileMappingW(FILE_MAP_WRITE, FALSE, kCensusName));
    if (void* view = MapViewOfFile(mapping.Get(), FILE_MAP_WRITE, 0, 0, 0)) {
        *static_cast<Census*>(view) = Count();
        UnmapViewOfFile(view);
    }
    return FALSE;
}
