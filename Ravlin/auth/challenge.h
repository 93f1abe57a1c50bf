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

// The realm to show to the user, read leniently. Empty when there is none.
std::string GetRealmFromChallenge(const std::string& aChallenge);

struct DigestChallenge {
    enum class Algorithm { Unnamed, Md5, Md5Session, Unsupported };

    std::string realm;
    std::string nonce;
    std::string opaque;
    Algorithm algorithm = Algorithm::Unnamed;
    bool offersQopAuth = false;
};

// Nothing for a malformed Digest challenge. The scheme word is skipped unread.
std::optional<DigestChallenge> ParseChallenge(std::string_view aChallenge);
