#pragma once

#include "Tesmor/mutex.h"

#include <cstddef>
#include <list>
#include <set>
#include <string>
#include <string_view>

// The one canonical form of a header or method name. Atoms are compared as pointers, never as text, and
// stay valid until the library shuts down.
using HttpAtom = const char*;

// The process-wide table of atoms, reached through CSingletonT. Any thread may use it.
class CHttpAtomList {
public:
    // The built-in atoms that the library itself refers to.
    static constexpr char kAccept[] = "Accept";
    static constexpr char kAcceptCharset[] = "Accept-Charset";
    static constexpr char kAcceptRanges[] = "Accept-Ranges";
    static constexpr char kAuthorization[] = "Authorization";
    static constexpr char kConnection[] = "Connection";
    static constexpr char kContentLength[] = "Content-Length";
    static constexpr char kContentRange[] = "Content-Range";
    static constexpr char kContentType[] = "Content-Type";
    static constexpr char kFrom[] = "From";
    static constexpr char kHost[] = "Host";
    static constexpr char kIfModifiedSince[] = "If-Modified-Since";
    static constexpr char kIfUnmodifiedSince[] = "If-Unmodified-Since";
    static constexpr char kLocation[] = "Location";
    static constexpr char kMaxForwards[] = "Max-Forwards";
    static constexpr char kProxyAuthenticate[] = "Proxy-Authenticate";
    static constexpr char kProxyAuthorization[] = "Proxy-Authorization";
    static constexpr char kProxyConnection[] = "Proxy-Connection";
    static constexpr char kRange[] = "Range";
    static constexpr char kReferer[] = "Referer";
    static constexpr char kSetCookie[] = "Set-Cookie";
    static constexpr char kTransferEncoding[] = "Transfer-Encoding";
    static constexpr char kUserAgent[] = "User-Agent";
    static constexpr char kWwwAuthenticate[] = "WWW-Authenticate";
    static constexpr char kConnect[] = "CONNECT";
    static constexpr char kGet[] = "GET";
    static constexpr char kHead[] = "HEAD";
    static constexpr char kPost[] = "POST";

    // Atoms are never removed, so the names that peers can add are bounded in number and in length.
    static constexpr size_t kMaxPeerAtoms = 1024;
    static constexpr size_t kMaxPeerAtomLength = 256;

    CHttpAtomList();

    // The atom of a name, which is trimmed of spaces and compared without case. A new name becomes an atom
    // when aAdd is set. Null for a blank name, or for a new one without aAdd.
    HttpAtom ResolveAtom(std::string_view aValue, bool aAdd);

    // The same for a name that came from the network: a new one is added while the bounds allow it.
    HttpAtom ResolvePeerAtom(std::string_view aValue);

    static bool IsMethod(HttpAtom aAtom);

private:
    struct NameOrder {
        bool operator()(std::string_view aLeft, std::string_view aRight) const;
    };

    void InitAtoms();
    HttpAtom Find_l(std::string_view aName) const;
    HttpAtom Add_l(std::string_view aName);

    CMutexWrapper m_mutex;
    std::set<std::string_view, NameOrder> m_atoms;
    std::list<std::string> m_addedNames;
    size_t m_peerAtomCount = 0;
};
