#pragma once

#include "Tesmor/platform.h"

// A class of hidden windows, each of which knows its owner. The class is registered with its first window and
// unregistered by the library's shut-down. The first window must exist before other threads make theirs.
class CWindowClass {
public:
    static CWindowClass s_reactor;
    static CWindowClass s_dns;

    // Makes a window on the calling thread, which alone can destroy it. A failure gives NULL and is logged as
    // "<aCaller>, <the system call> failed! err=".
    HWND Create(WNDPROC aProcedure, HINSTANCE aModule, void* aOwner, const char* aCaller);

    // NULL while the window is being created or destroyed.
    template <typename Owner>
    static Owner* GetOwner(HWND aWindow) {
        return reinterpret_cast<Owner*>(GetWindowLongPtrA(aWindow, 0));
    }

    // Destroys the window, if there is one, and forgets it.
    static void Destroy(HWND& aWindow);

    bool IsRegistered() const { return m_atom != 0; }

    // On failure the reason is in GetLastError. The class counts as unregistered either way.
    bool Unregister();

private:
    explicit constexpr CWindowClass(const char* aName) : m_name(aName) {}

    const char* const m_name;
    ATOM m_atom = 0;
    HINSTANCE m_module = nullptr;
};
