#pragma once

#include "Tesmor/platform.h"

#include <cstddef>
#include <utility>

// The only owner of one system handle. The traits give the handle's Type, its Empty value, IsValid and
// Close; for a new kind of handle, derive them from HandleTraitsT and add Close.
template <class Traits>
class CHandleT {
public:
    using Type = typename Traits::Type;

    CHandleT() = default;
    explicit CHandleT(Type aHandle) : m_handle(aHandle) {}
    CHandleT(CHandleT&& aOther) noexcept : m_handle(aOther.Detach()) {}
    ~CHandleT() { Reset(); }

    CHandleT& operator=(CHandleT&& aOther) noexcept {
        Reset(aOther.Detach());
        return *this;
    }

    explicit operator bool() const { return Traits::IsValid(m_handle); }
    Type Get() const { return m_handle; }

    // Closes the handle held so far and takes over the new one.
    void Reset(Type aHandle = Traits::Empty()) {
        const Type old = std::exchange(m_handle, aHandle);
        if (Traits::IsValid(old))
            Traits::Close(old);
    }

    // Closes the handle and gives the place for a function to store a new one.
    Type* Put() {
        Reset();
        return &m_handle;
    }

    // Hands the handle to the caller without closing it.
    Type Detach() { return std::exchange(m_handle, Traits::Empty()); }

private:
    Type m_handle = Traits::Empty();
};

template <class T>
struct HandleTraitsT {
    using Type = T;
    static T Empty() { return T{}; }
    static bool IsValid(T aHandle) { return aHandle != T{}; }
};

// Windows reports a failed open as NULL or as INVALID_HANDLE_VALUE, depending on the function.
struct KernelHandleTraits : HandleTraitsT<HANDLE> {
    static bool IsValid(HANDLE aHandle) { return aHandle && aHandle != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE aHandle) { CloseHandle(aHandle); }
};

struct FindHandleTraits : KernelHandleTraits {
    static void Close(HANDLE aHandle) { FindClose(aHandle); }
};

struct RegistryKeyTraits : HandleTraitsT<HKEY> {
    static void Close(HKEY aKey) { RegCloseKey(aKey); }
};

struct ModuleTraits : HandleTraitsT<HMODULE> {
    static void Close(HMODULE aModule) { FreeLibrary(aModule); }
};

struct WindowTraits : HandleTraitsT<HWND> {
    static void Close(HWND aWindow) { DestroyWindow(aWindow); }
};

struct MemoryDcTraits : HandleTraitsT<HDC> {
    static void Close(HDC aDc) { DeleteDC(aDc); }
};

template <class T>
struct GdiObjectTraitsT : HandleTraitsT<T> {
    static void Close(T aObject) { DeleteObject(aObject); }
};

using CKernelHandle = CHandleT<KernelHandleTraits>;
using CFindHandle = CHandleT<FindHandleTraits>;
using CRegistryKey = CHandleT<RegistryKeyTraits>;
using CModuleHandle = CHandleT<ModuleTraits>;
using CWindowHandle = CHandleT<WindowTraits>;
using CMemoryDc = CHandleT<MemoryDcTraits>;
template <class T>
using CGdiObjectT = CHandleT<GdiObjectTraitsT<T>>;

// Holds one reference to a COM object.
template <class T>
class CComPtrT {
public:
    CComPtrT() = default;
    CComPtrT(std::nullptr_t) {}

    // Adds a reference of its own. To take over the caller's, store the pointer through Put.
    explicit CComPtrT(T* aObject) : m_object(aObject) {
        if (m_object)
            m_object->AddRef();
    }

    CComPtrT(const CComPtrT& aOther) : CComPtrT(aOther.m_object) {}
    CComPtrT(CComPtrT&& aOther) noexcept : m_object(aOther.Detach()) {}
    ~CComPtrT() { Reset(); }

    CComPtrT& operator=(CComPtrT aOther) noexcept {
        std::swap(m_object, aOther.m_object);
        return *this;
    }

    explicit operator bool() const { return m_object != nullptr; }
    T* operator->() const { return m_object; }
    T* Get() const { return m_object; }

    void Reset() {
        if (T* old = Detach())
            old->Release();
    }

    // Releases the object and gives the place for a function to store a new one.
    T** Put() {
        Reset();
        return &m_object;
    }

    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    // Hands the reference to the caller.
    T* Detach() { return std::exchange(m_object, nullptr); }

private:
    T* m_object = nullptr;
};

// Looks up a function that not every version of Windows has. Null when the module or the function is absent.
template <class FunctionPointer>
FunctionPointer GetModuleFunction(HMODULE aModule, const char* aName) {
    const FARPROC address = aModule ? GetProcAddress(aModule, aName) : nullptr;
    return reinterpret_cast<FunctionPointer>(reinterpret_cast<void (*)()>(address));
}
