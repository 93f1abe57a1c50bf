#pragma once

#include "Tesmor/export.h"
#include "Tesmor/mutex.h"
#include "Tesmor/platform.h"

// The interface of every reference-counted object. Both calls give the new count; when a release gives 0, the
// object is gone or on its way out. Holders release, and never delete.
class IReferenceControl {
public:
    virtual DWORD AddReference() = 0;
    virtual DWORD ReleaseReference() = 0;

protected:
    virtual ~IReferenceControl() = default;
};

// Arithmetic on a counter: interlocked for a real lock type, plain for CSingleThreadMutexWrapper.
template <class Mutex>
class CAtomicOperationT;

template <>
class CAtomicOperationT<CMutexWrapper> {
public:
    static long Increment(long& aValue) { return InterlockedIncrement(&aValue); }
    static long Decrement(long& aValue) { return InterlockedDecrement(&aValue); }

    // Gives the value before the addition.
    TESMOR_API static long ExchangeAdd(long& aValue, long aAddend);

    // Lets ExchangeAdd do without the bus lock on a machine with one processor. Called once at start-up.
    TESMOR_API static void InitFunctions();
};

template <>
class CAtomicOperationT<CRecursiveMutexWrapper> : public CAtomicOperationT<CMutexWrapper> {};

template <>
class CAtomicOperationT<CSingleThreadMutexWrapper> {
public:
    static long Increment(long& aValue) { return ++aValue; }
    static long Decrement(long& aValue) { return --aValue; }
};

// The count behind IReferenceControl. It starts at 0: the creator adds the first reference. With
// CMutexWrapper any thread may add and release, with CSingleThreadMutexWrapper only one.
template <class Mutex>
class CReferenceControlT {
public:
    CReferenceControlT() = default;
    CReferenceControlT(const CReferenceControlT&) = delete;
    CReferenceControlT& operator=(const CReferenceControlT&) = delete;
    virtual ~CReferenceControlT() = default;

    DWORD AddReference() { return CAtomicOperationT<Mutex>::Increment(m_references); }

    DWORD ReleaseReference() {
        const long left = CAtomicOperationT<Mutex>::Decrement(m_references);
        if (left == 0)
            OnReferenceDestroy();
        return left;
    }

protected:
    // Runs on the thread that released the last reference. Inlined into a release, the delete makes GCC guess
    // that this base is the whole object, and warn about its own guess.
    [[gnu::noinline]] virtual void OnReferenceDestroy() { delete this; }

private:
    long m_references = 0;
};

// Joins an interface derived from IReferenceControl to its count, a CReferenceControlT or a class derived
// from one:
//     class CFoo : public CReferenceCountedT<IFoo, CReferenceControlT<CMutexWrapper>> { ... };
template <class Interface, class Control>
class CReferenceCountedT : public Interface, public Control {
public:
    DWORD AddReference() override { return Control::AddReference(); }
    DWORD ReleaseReference() override { return Control::ReleaseReference(); }
};
