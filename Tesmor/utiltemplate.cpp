#include "Tesmor/utiltemplate.h"

namespace {

bool s_singleProcessor = false;

} // namespace

void CAtomicOperationT<CMutexWrapper>::InitFunctions() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    s_singleProcessor = system.dwNumberOfProcessors == 1;
}

long CAtomicOperationT<CMutexWrapper>::ExchangeAdd(long& aValue, long aAddend) {
    if (!s_singleProcessor)
        return InterlockedExchangeAdd(&aValue, aAddend);

    // One instruction, because a thread switch can still come between two.
    __asm__ __volatile__("xaddl %0, %1" : "+r"(aAddend), "+m"(aValue) : : "memory", "cc");
    return aAddend;
}
