#pragma once

#include "Tesmor/platform.h"
#include "tests/support/testing.h"

#include <cstring>

namespace test {

// While it lives, one module's calls of a system function go to a replacement. For the answers that Windows
// gives and Wine cannot be brought to give.
class CImportHook {
public:
    // A null module is the test program. aReal receives the function that is replaced.
    template <class Function, class Replacement>
    CImportHook(const char* aModule, const char* aName, Function*& aReal, Replacement aReplacement)
        : m_slot(FindSlot(aModule, aName)) {
        REQUIRE(m_slot);
        m_real = *m_slot;
        aReal = reinterpret_cast<Function*>(m_real);
        Store(reinterpret_cast<ULONG_PTR>(static_cast<Function*>(aReplacement)));
    }

    CImportHook(const CImportHook&) = delete;
    CImportHook& operator=(const CImportHook&) = delete;
    ~CImportHook() { Store(m_real); }

private:
    static ULONG_PTR* FindSlot(const char* aModule, const char* aName) {
        auto* base = reinterpret_cast<char*>(GetModuleHandleA(aModule));
        const auto* headers =
            reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const DWORD imports =
            headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;

        for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports); library->Name;
             ++library) {
            auto* slot = reinterpret_cast<ULONG_PTR*>(base + library->FirstThunk);
            for (auto* name = reinterpret_cast<ULONG_PTR*>(base + library->OriginalFirstThunk); *name;
                 ++name, ++slot) {
                if (IMAGE_SNAP_BY_ORDINAL(*name))
                    continue;
                const auto* entry = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + *name);
                if (std::strcmp(reinterpret_cast<const char*>(entry->Name), aName) == 0)
                    return slot;
            }
        }
        return nullptr;
    }

    void Store(ULONG_PTR aFunction) {
        DWORD protection = 0;
        VirtualProtect(m_slot, sizeof(*m_slot), PAGE_READWRITE, &protection);
        *m_slot = aFunction;
        VirtualProtect(m_slot, sizeof(*m_slot), protection, &protection);
    }

    ULONG_PTR* const m_slot;
    ULONG_PTR m_real = 0;
};

} // namespace test
