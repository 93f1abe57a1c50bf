#include "Tesmor/cleanbase.h"

#include <utility>

// Made ahead of ordinary static objects, whose constructors may already ask for a singleton.
__attribute__((init_priority(102))) CRecursiveMutexWrapper CCleanBase::s_mutex;
CCleanBase* CCleanBase::s_header = nullptr;

CCleanBase::CCleanBase() {
    CMutexGuardT guard(s_mutex);
    m_next = std::exchange(s_header, this);
}

CCleanBase::~CCleanBase() = default;

void CCleanBase::Clean() {
    delete this;
}

void CCleanBase::CleanAll() {
    CMutexGuardT guard(s_mutex);
    // Each object is unlinked first, so that one which its destructor registers is cleaned as well.
    while (s_header)
        std::exchange(s_header, s_header->m_next)->Clean();
}
