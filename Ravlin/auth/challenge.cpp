#include "Ravlin/auth/challenge.h"

#include "Tesmor/text.h"
#include "Tesmor/util.h"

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

} // namespace

std::string GetSchemeFromChallenge(const std::string& aChallenge) {
    return aChallenge.substr(0, aChallenge.find(' '));
}

std::string GetRealmFromChallenge(const std::string& aChallenge) {
    constexpr std::string_view kLabel = "realm=";
    const char* label = CUtilAPI::GetLastSubStrNoCase(aChallenge.c_str(), kLabel.data());
    if (!label)
        return {};

    std::string_view realm = label + kLabel.size();
    if (StartsWith(realm, "\"")) {
        realm.remove_prefix(1);
        if (std::optional<std::string> quoted = TakeQuoted(realm))
            return std::move(*quoted);
    }
    const size_t quote = realm.find('"');
    return std::string(realm.substr(0, quote != std::string_view::npos ? quote : realm.find(' ')));
}

std::optional<DigestChallenge> ParseChallenge(std::string_view aChallenge) {
    constexpr std::string_view kOpening = "Digest ";
    std::string_view rest = aChallenge.substr(std::min(kOpening.size(), aChallenge.size()));

    DigestChallenge challenge;
    while (!(rest = TrimLeft(rest, kListSeparators)).empty()) {
        const std::string_view name = TakeUntil(rest, kAssignment);
        rest = TrimLeft(rest, kAssignment);
        const std::optional<std::string> value = TakeValue(rest);
        if (!value)
            return std::nullopt;
        StoreParameter(name, *value, challenge);
    }
    return challenge;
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
