#pragma once

#include <new>
#include <utility>

// Base of a class T of which there is one object, for one thread.
template <class T>
class Singleton {
public:
    // Makes the object on first use. Null without memory.
    static T* Instance() {
        if (!s_instance)
            s_instance = new (std::nothrow) T;
        return s_instance;
    }

protected:
    static void DeleteInstance() { delete std::exchange(s_instance, nullptr); }

private:
    static inline T* s_instance = nullptr;
};
