/*
 * Watches two owning wrappers through types that leave a trace: a closer that appends its letter
 * to a shared string, and an object that counts its references.
 */
#include "Tesmor/handle.h"

#include "tests/support/testing.h"

namespace {

std::string s_closed;

struct LetterTraits : HandleTraitsT<char> {
    static void Close(char aLetter) { s_closed += aLetter; }
};

struct Counted {
    void AddRef() { ++references; }
    void Release() { --references; }
    int references = 0;
};

} // namespace

TEST_CASE("a handle is closed once, by its last owner") {
    {
        CHandleT<LetterTraits> first('a');
        CHandleT<LetterTraits> second('b');
        second = std::move(first);
        *second.Put() = 'c';
        CHECK(CHandleT<LetterTraits>('x').Detach() == 'x');
    }
    // Moving a into second closes b, Put() closes a before c is stored, and c goes at the end of
    // the scope.
    CHECK(s_closed == "bac");
    CHECK(!CKernelHandle(INVALID_HANDLE_VALUE));
}

TEST_CASE("each COM pointer holds one reference") {
    Counted object;
    {
        CComPtrT<Counted> first(&object);
        CComPtrT<Counted> second = first;
        const CComPtrT<Counted> third = std::move(first);
        second = third;
        CHECK(object.references == 2);
        CHECK(*second.Put() == nullptr);
        // Put() gave up second's reference, so only third's is left.
        CHECK(object.references == 1);
    }
    CHECK(object.references == 0);
}
