#pragma once

#include "Tesmor/export.h"

#include <string>
#include <utility>

// The narrow string of every exported signature: a standard string that takes a null C string as empty.
class CStringWrapper : public std::string {
public:
    using std::string::string;
    using std::string::operator=;

    CStringWrapper() = default;
    CStringWrapper(const std::string& aText) : std::string(aText) {}
    CStringWrapper(std::string&& aText) noexcept : std::string(std::move(aText)) {}
    TESMOR_API CStringWrapper(const char* aText);

    TESMOR_API CStringWrapper& operator=(const char* aText);
};
