#pragma once

#include "Tesmor/export.h"
#include "Tesmor/mutex.h"

// The base of process-wide objects that are deleted at shut-down. Such an object is made with new, registers
// itself, and is deleted by CleanAll alone.
class TESMOR_API CCleanBase {
public:
    // Cleans every registered object, newest first, with s_mutex held.
    static void CleanAll();

    // Guards the registry and the creation of singletons.
    static CRecursiveMutexWrapper s_mutex;

    // The most recently registered object.
    static CCleanBase* s_header;

    CCleanBase(const CCleanBase&) = delete;
    CCleanBase& operator=(const CCleanBase&) = delete;

protected:
    CCleanBase();
    virtual ~CCleanBase();
    virtual void Clean();

private:
    CCleanBase* m_next = nullptr;
};
