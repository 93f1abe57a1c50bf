// The least that a program with a window does: the reference for KLORB's start.

#include <windows.h>

int WINAPI WinMain(HINSTANCE aInstance, HINSTANCE /*aPrevious*/, LPSTR /*aCommandLine*/, int /*aShow*/) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = aInstance;
    windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    windowClass.lpszClassName = L"EmptyWindow";
    RegisterClassW(&windowClass);
    CreateWindowW(windowClass.lpszClassName, L"", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr,
                  nullptr, aInstance, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
