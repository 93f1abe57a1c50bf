#pragma once

#include "Tesmor/cleanbase.h"
#include "Tesmor/mutex.h"

#include <atomic>

// The one T of the process, made on first use and deleted at shut-down, after the library's threads have
// ended and before their wrappers are destroyed. Singletons are deleted in the reverse of the order in which
// their construction began, so one that T's constructor brought into being is gone before T.
//
// T's constructor runs under a lock that all singletons share. It may use other singletons, but must not ask
// for its own Instance, and must never wait for another thread (Send, Join): that thread may want the lock.
template <typename T>
class CSingletonT final : public CCleanBase {
public:
    static T* Instance() {
        if (T* object = InstanceIfExists())
            return object;
        CMutexGuardT<CRecursiveMutexWrapper> guard(s_mutex);
        if (!s_object)
            s_object = &(new CSingletonT)->m_object;
        return s_object;
    }

    // NULL until T's constructor has returned, and again from just before its destructor runs. Never waits.
    static T* InstanceIfExists() { return s_object; }

private:
    CSingletonT() = default;
    ~CSingletonT() override { s_object = nullptr; }

    static inline std::atomic<T*> s_object{nullptr};

    T m_object;
};
