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

std::optional<std::string_view> TakeValue(std::string_view& aText) {
    if (aText.empty())
        return std::nullopt;
    if (aText.front() != '"')
        return TakeUntil(aText, kListSeparators);

    aText.remove_prefix(1);
    const std::string_view value = TakeUntil(aText, "\"");
    if (aText.empty())
        return std::nullopt;
    aText.remove_prefix(1);
    return value;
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
    if (StartsWith(realm, "\""))
        realm.remove_prefix(1);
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
        const std::optional<std::string_view> value = TakeValue(rest);
        if (!value)
            return std::nullopt;
        StoreParameter(name, *value, challenge);
    }
    return challenge;
}
