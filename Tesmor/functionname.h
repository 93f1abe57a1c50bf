#pragma once

#include "Tesmor/text.h"

#include <array>
#include <cstddef>
#include <string_view>

// Reduces the compiler's description of a function to "Class::Method" at compile time: no result type,
// arguments, template arguments or unnamed namespace. A lambda goes by the function around it.
class CFunctionName {
public:
    static constexpr size_t Length(std::string_view aSignature) { return Extract(aSignature).length; }

    // The name with its terminator, in no more room than it needs.
    template <size_t kLength>
    static constexpr std::array<char, kLength + 1> Make(std::string_view aSignature) {
        const Name name = Extract(aSignature);
        std::array<char, kLength + 1> text{};
        for (size_t i = 0; i < kLength; ++i)
            text[i] = name.text[i];
        return text;
    }

private:
    struct Name {
        char text[128];
        size_t length;

        constexpr void Append(std::string_view aText) {
            for (size_t i = 0; i < aText.size() && length < sizeof(text); ++i)
                text[length++] = aText[i];
        }
    };

    static constexpr Name Extract(std::string_view aRest) {
        constexpr std::string_view kUnnamed = "{anonymous}::";
        constexpr std::string_view kOperator = "operator";

        Name name{};
        int templateDepth = 0;
        while (!aRest.empty() && (templateDepth > 0 || aRest[0] != '(')) {
            size_t step = 1;
            if (aRest[0] == '<') {
                ++templateDepth;
            } else if (templateDepth > 0) {
                templateDepth -= aRest[0] == '>';
            } else if (aRest[0] == ' ') {
                name.length = 0;
            } else if (StartsWith(aRest, kUnnamed)) {
                step = kUnnamed.size();
            } else if (StartsWith(aRest, kOperator)) {
                name.Append(aRest.substr(0, aRest.find('(', kOperator.size() + 1)));
                break;
            } else {
                name.Append(aRest.substr(0, 1));
            }
            aRest.remove_prefix(step);
        }
        return name;
    }
};
