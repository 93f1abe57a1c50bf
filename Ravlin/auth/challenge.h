#pragma once

#include <optional>
#include <string>
#include <string_view>

// Reading a challenge: one line of "WWW-Authenticate" or "Proxy-Authenticate", the scheme word first.

constexpr char kSchemeBasic[] = "Basic";
constexpr char kSchemeDigest[] = "Digest";
constexpr char kSchemeNtlm[] = "NTLM";

// The text before the first blank.
std::string GetSchemeFromChallenge(const std::string& aChallenge);

// The realm to show to the user: the one that an answer would use, read up to anything malformed. Empty when
// there is none.
std::string GetRealmFromChallenge(const std::string& aChallenge);

struct DigestChallenge {
    enum class Algorithm { Unnamed, Md5, Md5Session, Unsupported };

    std::string realm;
    std::string nonce;
    std::string opaque;
    Algorithm algorithm = Algorithm::Unnamed;
    bool offersQopAuth = false;
    // The nonce that was answered had expired, but the credentials were right.
    bool stale = false;
};

// Nothing for a malformed Digest challenge. The scheme word is skipped unread. Quoted values are given
// without their quotes and backslashes.
std::optional<DigestChallenge> ParseChallenge(std::string_view aChallenge);

// How much a scheme protects the password: NTLM over Digest over Basic. 0 for a challenge that can't be
// answered: an unknown scheme, or a Digest challenge that is malformed or names an unknown algorithm.
int GetChallengeStrength(const std::string& aChallenge);

// Of challenges one to a line, the strongest, and the first of equals. Nothing when none can be answered.
std::optional<std::string> ChooseStrongestChallenge(std::string_view aChallenges);
