#include "app/detect/threadwait.h"

bool WaitAnsweringSends(HANDLE aThread, DWORD aMilliseconds) {
    const DWORD start = GetTickCount();
    for (DWORD elapsed = 0; elapsed < aMilliseconds; elapsed = GetTickCount() - start) {
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        if (MsgWaitForMultipleObjects(1, &aThread, FALSE, aMilliseconds - elapsed, QS_SENDMESSAGE) ==
            WAIT_OBJECT_0)
            return true;
    }
    return false;
}
