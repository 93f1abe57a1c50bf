#pragma once

#include <utility>

// Holds one reference to a counted object, or nothing. Construction from a pointer and assignment add a
// reference; Adopt and Receive take over one that somebody else has already added, such as a factory.
// The pointer is always updated before the old object is released, so that object's destructor may look at
// it.
template <typename T>
class CSmartPointerT {
public:
    CSmartPointerT() = default;

    CSmartPointerT(T* aObject) : m_object(aObject) {
        if (m_object)
            m_object->AddReference();
    }

    CSmartPointerT(const CSmartPointerT& aOther) : CSmartPointerT(aOther.m_object) {}
    CSmartPointerT(CSmartPointerT&& aOther) noexcept : m_object(aOther.Detach()) {}
    ~CSmartPointerT() { Reset(); }

    CSmartPointerT& operator=(CSmartPointerT aOther) noexcept {
        std::swap(m_object, aOther.m_object);
        return *this;
    }

    static CSmartPointerT Adopt(T* aObject) {
        CSmartPointerT pointer;
        pointer.m_object = aObject;
        return pointer;
    }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    bool operator==(const T* aObject) const { return m_object == aObject; }
    bool operator!=(const T* aObject) const { return m_object != aObject; }

    void Reset() {
        if (T* object = Detach())
            object->ReleaseReference();
    }

    // Hands the reference to the caller.
    T* Detach() { return std::exchange(m_object, nullptr); }

    // Empties the pointer and lends it as the out argument of a call that hands out one reference.
    T*& Receive() {
        Reset();
        return m_object;
    }

private:
    T* m_object = nullptr;
};
