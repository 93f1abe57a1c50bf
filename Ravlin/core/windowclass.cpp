#include "Ravlin/core/windowclass.h"

#include "Tesmor/handle.h"
#include "Tesmor/log.h"

#include <utility>

CWindowClass CWindowClass::s_reactor("Win32SocketCallbackEvent");
CWindowClass CWindowClass::s_dns("Win32DNSNotification");

HWND CWindowClass::Create(WNDPROC aProcedure, HINSTANCE aModule, void* aOwner, const char* aCaller) {
    const auto fail = [aCaller](const char* aCall) -> HWND {
        const DWORD error = GetLastError();
        LOG_TRACE(LOG_ERROR, aCaller << ", " << aCall << "() failed! err=" << error);
        return nullptr;
    };

    if (!m_atom) {
        WNDCLASSA description{};
        description.lpfnWndProc = aProcedure;
        description.cbWndExtra = sizeof(aOwner);
        description.hInstance = aModule;
        description.lpszClassName = m_name;
        m_atom = RegisterClassA(&description);
        if (!m_atom)
            return fail("RegisterClass");
        m_module = aModule;
    }

    // Only messages come here. A top-level window would also tie each thread to the display, which is slow.
    CWindowHandle window(
        CreateWindowExA(0, m_name, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, aModule, nullptr));
    if (!window)
        return fail("CreateWindow");

    SetLastError(0);
    if (!SetWindowLongPtrA(window.Get(), 0, reinterpret_cast<LONG_PTR>(aOwner)) && GetLastError())
        return fail("SetWindowLong");
    return window.Detach();
}

void CWindowClass::Destroy(HWND& aWindow) {
    if (HWND window = std::exchange(aWindow, nullptr)) {
        SetWindowLongPtrA(window, 0, 0);
        DestroyWindow(window);
    }
}

bool CWindowClass::Unregister() {
    m_atom = 0;
    return UnregisterClassA(m_name, m_module);
}
