#include "Tesmor/stringwrapper.h"

CStringWrapper::CStringWrapper(const char* aText) : std::string(aText ? aText : "") {}

CStringWrapper& CStringWrapper::operator=(const char* aText) {
    assign(aText ? aText : "");
    return *this;
}
