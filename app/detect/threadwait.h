#pragma once

#include "Tesmor/platform.h"

// Waits for a thread that may be blocked in a send to the calling thread, and answers every send meanwhile,
// whatever window it is for. Posted messages stay in the queue. False when the thread still runs after the
// time.
bool WaitAnsweringSends(HANDLE aThread, DWORD aMilliseconds);
