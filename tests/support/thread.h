#pragma once

#include "Tesmor/handle.h"

#include <functional>
#include <utility>

namespace test {

// Runs a function on a plain Windows thread, and waits for its end when it goes.
class CThread {
public:
    explicit CThread(std::function<void()> aBody)
        : m_body(std::move(aBody)), m_thread(CreateThread(nullptr, 0, Run, this, 0, nullptr)) {}
    ~CThread() { WaitForSingleObject(m_thread.Get(), INFINITE); }

    bool HasEnded() const { return WaitForSingleObject(m_thread.Get(), 0) == WAIT_OBJECT_0; }
    void Kill() { TerminateThread(m_thread.Get(), 1); }

private:
    static DWORD WINAPI Run(void* aSelf) {
        static_cast<CThread*>(aSelf)->m_body();
        return 0;
    }

    const std::function<void()> m_body;
    const CKernelHandle m_thread;
};

} // namespace test
