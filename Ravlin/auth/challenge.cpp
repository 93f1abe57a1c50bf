#include "Ravlin/auth/challenge.h"

#include "Tesmor/text.h"

#include <algorithm>

namespace {

constexpr std::string_view kListSeparators = ", \t\r\n";
constexpr std::string_view kAssignment = "= \t\r\n";

// Takes the text up to the first of these characters, or all of it.
std::string_view TakeUntil(std::string_view& aText, std::string_view aEnds) {
    const std::string_view taken = aText.substr(0, aText.find_first_of(aEnds));
    aText.remove_prefix(taken.size());
    return taken;
}

// A quoted string, after its opening quote, up to the closing one; a backslash makes the next character
// plain. Nothing when it is not closed.
std::optional<std::string> TakeQuoted(std::string_view& aText) {
    std::string value;
    for (size_t i = 0; i < aText.size(); ++i) {
        if (aText[i] == '"') {
            aText.remove_prefix(i + 1);
            return value;
        }
        if (aText[i] == '\\' && i + 1 < aText.size())
            ++i;
        value += aText[i];
    }
    return std::nullopt;
}

std::optional<std::string> TakeValue(std::string_view& aText) {
    if (aText.empty())
        return std::nullopt;
    if (aText.front() != '"')
        return std::string(TakeUntil(aText, kListSeparators));
    aText.remove_prefix(1);
    return TakeQuoted(aText);
}

void StoreParameter(std::string_view aName, std::string_view aValue, DigestChallenge& aChallenge) {
    using Algorithm = DigestChallenge::Algorithm;
    if (EqualsNoCase(aName, "realm")) {
        aChallenge.realm += aValue;
    } else if (EqualsNoCase(aName, "nonce")) {
        aChallenge.nonce += aValue;
    } else if (EqualsNoCase(aName, "opaque")) {
        aChallenge.opaque += aValue;
    } else if (EqualsNoCase(aName, "algorithm")) {
        aChallenge.algorithm = EqualsNoCase(aValue, "MD5")        ? Algorithm::Md5
                               : EqualsNoCase(aValue, "MD5-sess") ? Algorithm::Md5Session
                                                                  : Algorithm::Unsupported;
    } else if (EqualsNoCase(aName, "stale")) {
        aChallenge.stale = EqualsNoCase(aValue, "true");
    } else if (EqualsNoCase(aName, "qop")) {
        for (const std::string_view qop : Split(aValue, kListSeparators))
            aChallenge.offersQopAuth |= EqualsNoCase(qop, "auth");
    }
}

// Hands each parameter after the scheme word to aStore. False when a value is missing or not closed; the
// parameters before it have been handed over.
template <typename Store>
bool ReadParameters(std::string_view aChallenge, Store aStore) {
    std::string_view rest = aChallenge.substr(std::min(aChallenge.find(' '), aChallenge.size()));
    while (!(rest = TrimLeft(rest, kListSeparators)).empty()) {
        const std::string_view name = TakeUntil(rest, kAssignment);
        rest = TrimLeft(rest, kAssignment);
        const std::optional<std::string> value = TakeValue(rest);
        if (!value)
            return false;
        aStore(name, *value);
    }
    return true;
}

} // namespace

std::string GetSchemeFromChallenge(const std::string& aChallenge) {
    return aChallenge.substr(0, aChallenge.find(' '));
}

// Read as the answer reads it, so that a "realm=" inside another value is no realm.
std::string GetRealmFromChallenge(const std::string& aChallenge) {
    DigestChallenge parameters;
    ReadParameters(aChallenge, [&](std::string_view aName, std::string_view aValue) {
        if (EqualsNoCase(aName, "realm"))
            StoreParameter(aName, aValue, parameters);
    });
    return parameters.realm;
}

std::optional<DigestChallenge> ParseChallenge(std::string_view aChallenge) {
    DigestChallenge challenge;
    const bool isWellFormed = ReadParameters(
        aChallenge,
        [&](std::string_view aName, std::string_view aValue) { StoreParameter(aName, aValue, challenge); });
    return isWellFormed ? std::optional(challenge) : std::nullopt;
}

int GetChallengeStrength(const std::string& aChallenge) {
    const std::string scheme = GetSchemeFromChallenge(aChallenge);
    if (EqualsNoCase(scheme, kSchemeNtlm))
        return 3;
    if (EqualsNoCase(scheme, kSchemeDigest)) {
        const std::optional<DigestChallenge> digest = ParseChallenge(aChallenge);
        return digest && digest->algorithm != DigestChallenge::Algorithm::Unsupported ? 2 : 0;
    }
    return EqualsNoCase(scheme, kSchemeBasic) ? 1 : 0;
}

std::optional<std::string> ChooseStrongestChallenge(std::string_view aChallenges) {
    std::optional<std::string> strongest;
    int strength = 0;
    for (const std::string_view line : Split(aChallenges, "\n")) {
        std::string challenge(line);
        if (const int lineStrength = GetChallengeStrength(challenge); lineStrength > strength) {
            strength = lineStrength;
            strongest = std::move(challenge);
        }
    }
    return strongest;
}
