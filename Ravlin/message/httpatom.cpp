/*
 * Gives each header or method name one address, so that the rest of the library can compare names
 * as pointers. The built-in names go into the set first; a lookup ignores case and yields the
 * stored spelling, and an unknown name may be added as a string that the table keeps. Lookup and
 * addition happen under one hold of m_mutex, so two threads that bring the same new name get the
 * same atom.
 */
#include "Ravlin/message/httpatom.h"

#include "Ravlin/message/httputil.h"
#include "Tesmor/log.h"
#include "Tesmor/text.h"

#include <algorithm>

namespace {

using Atoms = CHttpAtomList;

// clang-format off
constexpr HttpAtom kHeaderNames[] = {
    Atoms::kAccept, Atoms::kAcceptCharset, "Accept-Encoding", "Accept-Language", Atoms::kAcceptRanges, "Age",
    "Allow", "Authentication", Atoms::kAuthorization, "Cache-Control", Atoms::kConnection, "Content-Base",
    "Content-Encoding", "Content-Language", Atoms::kContentLength, "Content-Location", "Content-MD5",
    Atoms::kContentRange, "Content-Transfer-Encoding", Atoms::kContentType, "Date", "Derived-From", "Etag",
    "Expect", "Expires", Atoms::kFrom, "Forwarded", Atoms::kHost, "If-Match", "If-Match-Any",
    Atoms::kIfModifiedSince, "If-None-Match", "If-None-Match-Any", "If-Range", Atoms::kIfUnmodifiedSince,
    "Keep-Alive", "Last-Modified", "Link", Atoms::kLocation, Atoms::kMaxForwards, "Message-Id", "Mime",
    "Pragma", "Vary", Atoms::kProxyAuthenticate, Atoms::kProxyAuthorization, Atoms::kProxyConnection,
    Atoms::kRange, Atoms::kReferer, "Retry-After", "Server", "TE", "Title", "Trailer",
    Atoms::kTransferEncoding, "Upgrade", "URI", Atoms::kUserAgent, "Version", "Warning",
    Atoms::kWwwAuthenticate, Atoms::kSetCookie, "Cookie", "Content-Disposition",
};

// The set holds views of these very strings, so resolving "get" yields the pointer in this table.
constexpr HttpAtom kMethods[] = {
    "OPTIONS", Atoms::kHead, Atoms::kPost, "PUT", Atoms::kGet, "INDEX", "DELETE", "TRACE", Atoms::kConnect,
    "M-POST",
};
// clang-format on

} // namespace

CHttpAtomList::CHttpAtomList() {
    InitAtoms();
}

HttpAtom CHttpAtomList::ResolveAtom(std::string_view aValue, bool aAdd) {
    const std::string_view strValue = TrimBlanks(aValue);
    LOG_ASSERT_RETURN(!strValue.empty(), nullptr);

    CMutexGuardT guard(m_mutex);
    const HttpAtom atom = Find_l(strValue);
    return atom || !aAdd ? atom : Add_l(strValue);
}

HttpAtom CHttpAtomList::ResolvePeerAtom(std::string_view aValue) {
    const std::string_view name = TrimBlanks(aValue);
    // An atom is read as a C string, so a name with a NUL in it would pass for a shorter one.
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return nullptr;

    CMutexGuardT guard(m_mutex);
    // Known names are answered before the bounds are looked at, so a full table still resolves
    // what it holds.
    if (const HttpAtom atom = Find_l(name))
        return atom;
    if (m_peerAtomCount == kMaxPeerAtoms || name.size() > kMaxPeerAtomLength)
        return nullptr;
    ++m_peerAtomCount;
    return Add_l(name);
}

bool CHttpAtomList::IsMethod(HttpAtom aAtom) {
    // Compares addresses, not text: the argument must be an atom, and an equal string from
    // elsewhere is not found.
    return std::find(std::begin(kMethods), std::end(kMethods), aAtom) != std::end(kMethods);
}

// Two names are the same to the set when neither sorts before the other, as with "content-length"
// and "Content-Length".
bool CHttpAtomList::NameOrder::operator()(std::string_view aLeft, std::string_view aRight) const {
    return std::lexicographical_compare(aLeft.begin(), aLeft.end(), aRight.begin(), aRight.end(),
                                        [](char aA, char aB) { return ToLowerAscii(aA) < ToLowerAscii(aB); });
}

void CHttpAtomList::InitAtoms() {
    m_atoms.insert(std::begin(kHeaderNames), std::end(kHeaderNames));
    m_atoms.insert(std::begin(kMethods), std::end(kMethods));
}

// Called with m_mutex held. Every view in the set covers a whole string that ends in a NUL, so its
// data can serve as a C string.
HttpAtom CHttpAtomList::Find_l(std::string_view aName) const {
    const auto found = m_atoms.find(aName);
    return found == m_atoms.end() ? nullptr : found->data();
}

// Called with m_mutex held, after Find_l has found nothing. A list never moves its strings, and
// short strings keep their characters inside themselves, so in a vector that grew the atoms would
// dangle.
HttpAtom CHttpAtomList::Add_l(std::string_view aName) {
    const std::string& name = m_addedNames.emplace_back(aName);
    m_atoms.insert(name);
    return name.c_str();
}
