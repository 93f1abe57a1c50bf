#include "Ravlin/core/module.h"

namespace {

HINSTANCE s_module = nullptr;

} // namespace

HINSTANCE GetRavlinModule() {
    // Without a call of DllMain the code is part of the executable.
    return s_module ? s_module : GetModuleHandleA(nullptr);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE aModule, DWORD /*aReason*/, void* /*aReserved*/) {
    s_module = aModule;
    return TRUE;
}
