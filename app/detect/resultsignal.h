#pragma once

#include "Tesmor/handle.h"
#include "Tesmor/platform.h"

// How a background check, whose results arrive on the thread that made it, wakes the detection thread.
class CResultSignal {
public:
    explicit CResultSignal(const wchar_t* aName) : m_hEvent(CreateEventW(nullptr, FALSE, FALSE, aName)) {}

    // On this thread a wait would keep the results from arriving.
    bool IsCreatorThread() const { return GetCurrentThreadId() == m_dwCreatorThread; }

    // The event is named, so the check of an earlier run may have left it signalled.
    void Reset() { ResetEvent(m_hEvent.Get()); }

    void Signal() { SetEvent(m_hEvent.Get()); }

    // False when the time ran out.
    bool Wait(DWORD aMilliseconds) {
        return WaitForSingleObject(m_hEvent.Get(), aMilliseconds) != WAIT_TIMEOUT;
    }

private:
    const DWORD m_dwCreatorThread = GetCurrentThreadId();
    CKernelHandle m_hEvent;
};
