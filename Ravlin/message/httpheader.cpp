/*
 * Parses and writes the heads of HTTP messages. ParseLine takes one line at a time: the first goes
 * to ParseFirstLine_t of the request or response class, the others through ParseHeaderLine into
 * m_headers, and an empty line completes the head. Header names become atoms, so lookups compare
 * pointers. Other methods read the stored fields to tell how the body is framed and whether the
 * connection lasts. Reset must come before the next head, because the parsing relies on its
 * cleared state.
 */
#include "Ravlin/message/httpheader.h"

#include "Ravlin/core/singleton.h"
#include "Ravlin/message/httputil.h"
#include "Tesmor/log.h"
#include "Tesmor/text.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

using Atoms = CHttpAtomList;

constexpr size_t kNowhere = std::string_view::npos;

// A later value replaces the earlier one for these names, as a joined list would make no sense for
// them.
constexpr HttpAtom kSingleValued[] = {
    Atoms::kAcceptCharset,
    Atoms::kContentType,
    Atoms::kContentLength,
    Atoms::kUserAgent,
    Atoms::kReferer,
    Atoms::kHost,
    Atoms::kAuthorization,
    Atoms::kProxyAuthorization,
    Atoms::kIfModifiedSince,
    Atoms::kIfUnmodifiedSince,
    Atoms::kFrom,
    Atoms::kLocation,
    Atoms::kMaxForwards,
};

// Their values hold commas of their own, so a comma could not keep two of them apart.
bool IsJoinedByLineFeed(HttpAtom aAtom) {
    return aAtom == Atoms::kSetCookie || aAtom == Atoms::kWwwAuthenticate ||
           aAtom == Atoms::kProxyAuthenticate;
}

HttpAtom ResolvePeerAtom(std::string_view aName) {
    return CSingletonT<CHttpAtomList>::Instance()->ResolvePeerAtom(aName);
}

constexpr std::string_view kBlanks = " \t";

// -1 unless the text is a length.
int64_t ParseLength(std::string_view aText) {
    // The sign is refused by hand, because "-0" would otherwise pass as the number 0.
    const std::string_view digits = Trim(aText, kBlanks);
    return StartsWith(digits, "-") ? -1 : ParseNumber<int64_t>(digits).value_or(-1);
}

// A list such as "6, 6" is one length when all its members agree.
int64_t ParseLengthList(std::string_view aText) {
    int64_t length = -1;
    for (const std::string_view member : Split(aText, ",")) {
        const int64_t one = ParseLength(member);
        // In "6, 7" the second member differs from the first, so the whole list is no length. A
        // single member that can't be read spoils the list as well.
        if (one < 0 || (length >= 0 && one != length))
            return -1;
        length = one;
    }
    return length;
}

// Nothing in a name may make two readers disagree on where it ends.
bool IsFieldName(std::string_view aName) {
    return !aName.empty() && std::none_of(aName.begin(), aName.end(), [](char aChar) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
        // be refused as control characters.
        return static_cast<unsigned char>(aChar) <= ' ' || aChar == '\x7f';
    });
}

bool IsFieldValue(std::string_view aValue) {
    // The length of 3 is given because the text begins with a NUL, at which a plain literal would
    // end.
    return aValue.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

HttpVersion ParseVersion(std::string_view aNumber) {
    if (aNumber == "1.0")
        return HTTP_VERSION_1_0;
    return aNumber == "1.1" ? HTTP_VERSION_1_1 : HTTP_VERSION_UNSET;
}

std::string_view GetVersionText(HttpVersion aVersion) {
    if (aVersion == HTTP_VERSION_1_0)
        return "1.0";
    return aVersion == HTTP_VERSION_1_1 ? "1.1" : "";
}

bool HasToken(const CHttpHeaderMgr::Entry* aHeader, std::string_view aToken) {
    if (!aHeader)
        return false;
    // Whole tokens are compared, so "close" is found in "upgrade, Close" but not in "closed".
    const std::vector<std::string_view> tokens = Split(aHeader->value, ", \t");
    return std::any_of(tokens.begin(), tokens.end(),
                       [&](std::string_view aOne) { return EqualsNoCase(aOne, aToken); });
}

} // namespace

int CHttpHeaderMgr::Reset() {
    m_haveAllHeaders = false;
    m_haveFirstLine = false;
    m_haveBadContentLength = false;
    m_headers.clear();
    m_pendingLine.clear();
    return 1;
}

// An empty value removes the field, or adds nothing when there is none. A second value is appended
// for a combinable name, so "a" and then "b" become "a, b", and takes the place of the first for
// any other.
int CHttpHeaderMgr::SetOrAddHeader(HttpAtom aAtom, std::string_view aValue) {
    const std::string_view value = TrimBlanks(aValue);
    const auto entry = std::find_if(m_headers.begin(), m_headers.end(),
                                    [&](const Entry& aEntry) { return aEntry.atom == aAtom; });
    if (entry == m_headers.end()) {
        if (!value.empty())
            m_headers.push_back({aAtom, std::string(value)});
    } else if (value.empty()) {
        m_headers.erase(entry);
    } else if (IsCombinable(aAtom)) {
        entry->value.append(IsJoinedByLineFeed(aAtom) ? "\n" : ", ").append(value);
    } else {
        entry->value = value;
    }
    return 1;
}

void CHttpHeaderMgr::ReplaceHeader(HttpAtom aAtom, std::string_view aValue) {
    // Without the removal, SetOrAddHeader would append to a combinable field instead of replacing
    // it.
    RemoveHeader(aAtom);
    SetOrAddHeader(aAtom, aValue);
}

int CHttpHeaderMgr::GetHeader(HttpAtom aAtom, std::string& aValue) const {
    const Entry* entry = FindHeader(aAtom);
    if (!entry)
        return 0;
    aValue = entry->value;
    return 1;
}

// The result points into m_headers, so it is to be used before the headers change.
const CHttpHeaderMgr::Entry* CHttpHeaderMgr::FindHeader(HttpAtom aAtom) const {
    for (const Entry& entry : m_headers) {
        if (entry.atom == aAtom)
            return &entry;
    }
    return nullptr;
}

// A name that is not listed in kSingleValued counts as combinable, including names that peers have
// added.
int CHttpHeaderMgr::IsCombinable(HttpAtom aAtom) {
    return std::find(std::begin(kSingleValued), std::end(kSingleValued), aAtom) == std::end(kSingleValued);
}

// A value that was joined by line feeds goes out as one line for each part: Set-Cookie with
// "a=1\nb=2" gives two Set-Cookie lines. The empty line that ends a head is left to the caller.
void CHttpHeaderMgr::FlattenHeaders(std::string& aOut) const {
    for (const Entry& entry : m_headers) {
        for (const std::string_view value : Split(entry.value, kHttpLineEnd))
            aOut.append(entry.atom).append(": ").append(value).append(kHttpLineEnd);
    }
}

// -1 stands both for a missing field and for a value that is no length.
int64_t CHttpHeaderMgr::GetContentLength() const {
    const Entry* entry = FindHeader(Atoms::kContentLength);
    return entry ? ParseLength(entry->value) : -1;
}

// The division keeps the class of the status, so 101 gives 1 and 200 gives 2. After a successful
// CONNECT the bytes that follow belong to the tunnel, and an answer to HEAD has no body even if it
// names a length.
bool IsBodilessResponse(int aStatus, HttpAtom aRequestMethod) {
    const bool isTunnel = aRequestMethod == Atoms::kConnect && aStatus / 100 == 2;
    return isTunnel || aRequestMethod == Atoms::kHead || aStatus / 100 == 1 ||
           aStatus == HTTP_CODE_NO_CONTENT || aStatus == HTTP_CODE_NOT_MODIFIED;
}

bool CHttpHeaderMgr::IsChunked() const {
    const Entry* entry = FindHeader(Atoms::kTransferEncoding);
    const std::vector<std::string_view> codings =
        entry ? Split(entry->value, ",") : std::vector<std::string_view>();
    // Only the last coding frames the body: "gzip, chunked" is chunked and "chunked, gzip" is not.
    // Several Transfer-Encoding fields have been joined into one list in their order of arrival.
    return !codings.empty() && EqualsNoCase(Trim(codings.back(), kBlanks), "chunked");
}

// Takes one line with its line end. A header line is held in m_pendingLine and parsed only when
// the following line turns out not to continue it, so an error in it shows one call later. The
// empty line that ends the head also flushes the last header.
int CHttpHeaderMgr::ParseLine(std::string_view aLine) {
    LOG_ASSERT_RETURN(!m_haveAllHeaders, 1);
    if (!EndsWith(aLine, kHttpLineEnd)) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpHeaderMgr::ParseLine, not a line. line=" << aLine);
        return 0;
    }
    aLine.remove_suffix(kHttpLineEnd.size());

    if (!m_haveFirstLine) {
        if (aLine.empty()) {
            LOG_TRACE_THIS(LOG_ERROR, "CHttpHeaderMgr::ParseLine, no first line!");
            return 0;
        }
        m_haveFirstLine = ParseFirstLine_t(aLine);
        return m_haveFirstLine;
    }

    // An obsolete fold continues the line before it, and stands for one space.
    if (!aLine.empty() && kBlanks.find(aLine.front()) != std::string_view::npos) {
        // Right after the first line there is no header to continue, so a fold is refused there
        // whatever the class accepts.
        if (m_pendingLine.empty() || !AcceptsFoldedLines()) {
            LOG_TRACE_THIS(LOG_ERROR, "CHttpHeaderMgr::ParseLine, folded line refused. line=" << aLine);
            return 0;
        }
        // In place, so that a head of many folds takes time in proportion to its length.
        m_pendingLine.resize(TrimRight(m_pendingLine, kBlanks).size());
        m_pendingLine.append(1, ' ').append(TrimLeft(aLine, kBlanks));
        return 1;
    }
    // The exchange empties m_pendingLine before the parsing. The string it returns lives until the
    // whole condition has been evaluated, which keeps the view passed to ParseHeaderLine valid.
    if (!m_pendingLine.empty() && !ParseHeaderLine(std::exchange(m_pendingLine, {})))
        return 0;
    if (!aLine.empty()) {
        m_pendingLine = aLine;
        return 1;
    }
    m_haveAllHeaders = true;
    return 1;
}

int CHttpHeaderMgr::ParseHeaderLine(std::string_view aLine) {
    const size_t colon = aLine.find(':');
    const std::string_view name = aLine.substr(0, colon);
    // Without a colon, colon + 1 wraps to 0 and the value is the whole line, which the next test
    // refuses. With the colon at the very end the value is empty.
    const std::string_view value = Trim(aLine.substr(std::min(colon + 1, aLine.size())), kBlanks);
    // The name is tested untrimmed, so "Host : x" is refused for the blank before its colon.
    if (colon == kNowhere || !IsFieldName(name) || !IsFieldValue(value)) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpHeaderMgr::ParseHeaderLine, malformed line=" << aLine);
        return 0;
    }
    const HttpAtom atom = ResolvePeerAtom(name);
    // The name is well formed but the atom table has no room for it. The field is skipped and the
    // head stays valid.
    if (!atom)
        return 1;

    if (atom != Atoms::kContentLength)
        return SetOrAddHeader(atom, value);

    // Two readers that took different lengths would disagree on where the next message starts.
    const int64_t length = ParseLengthList(value);
    // Read before the new value is stored, since Content-Length is single-valued and the old one
    // would be lost.
    const int64_t before = GetContentLength();
    // A field of 6 followed by one of 7 sets the flag, and so does a value that is no length. The
    // line itself still parses; the conflict is only recorded. A repeated 6 changes nothing.
    if (length < 0 || (FindHeader(atom) && before != length))
        m_haveBadContentLength = true;
    // A good list is stored as its one number, "6, 6" as "6", which GetContentLength can then
    // read.
    return SetOrAddHeader(atom, length < 0 ? value : std::to_string(length));
}

int CHttpRequestHeaderMgr::Reset() {
    m_method = nullptr;
    m_version = HTTP_VERSION_UNSET;
    m_path.clear();
    return CHttpHeaderMgr::Reset();
}

// Appends to aOut the request line and the fields, without the empty line that ends a head.
void CHttpRequestHeaderMgr::Flatten(std::string& aOut) const {
    aOut.append(m_method ? m_method : "").append(" ").append(m_path);
    aOut.append(" HTTP/").append(GetVersionText(m_version)).append(kHttpLineEnd);
    FlattenHeaders(aOut);
}

int CHttpRequestHeaderMgr::SetMethod(HttpAtom aMethod) {
    // IsMethod compares addresses, so the argument must come from the atom table. A refused one
    // leaves the method as it was.
    if (!CHttpAtomList::IsMethod(aMethod))
        return 0;
    m_method = aMethod;
    return 1;
}

// In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the method is the first 3 characters, the
// path the 2 from position 4, and the protocol starts at 7. With fewer than two spaces, method and
// path keep their values from Reset and the line is refused. Two spaces in a row after the method
// give an empty path, which is refused too.
int CHttpRequestHeaderMgr::ParseFirstLine_t(std::string_view aLine) {
    const size_t first = aLine.find(' ');
    const size_t second = first == kNowhere ? kNowhere : aLine.find(' ', first + 1);
    if (second != kNowhere) {
        m_method = ResolvePeerAtom(aLine.substr(0, first));
        m_path = aLine.substr(first + 1, second - first - 1);
    }
    if (!m_method || m_path.empty()) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpRequestHeaderMgr::ParseFirstLine_t, unknow method. line=" << aLine);
        return 0;
    }

    constexpr std::string_view kProtocol = "HTTP/";
    const std::string_view rest = aLine.substr(second + 1);
    // The whole rest is compared with the known versions, so anything after "1.1", even a blank,
    // makes the version unknown.
    m_version =
        StartsWithNoCase(rest, kProtocol) ? ParseVersion(rest.substr(kProtocol.size())) : HTTP_VERSION_UNSET;
    if (m_version == HTTP_VERSION_UNSET) {
        LOG_TRACE_THIS(LOG_ERROR,
                       "CHttpRequestHeaderMgr::ParseFirstLine_t, unknow HTTP version. line=" << aLine);
        return 0;
    }
    return 1;
}

int CHttpResponseHeaderMgr::Reset() {
    m_version = HTTP_VERSION_UNSET;
    m_statusCode = HTTP_CODE_NONE;
    m_reason.clear();
    return CHttpHeaderMgr::Reset();
}

void CHttpResponseHeaderMgr::Flatten(std::string& aOut) const {
    aOut.append("HTTP/");
    if (m_version != HTTP_VERSION_UNSET)
        aOut.append(GetVersionText(m_version)).append(" ");
    aOut.append(std::to_string(m_statusCode)).append(" ").append(m_reason).append(kHttpLineEnd);
    FlattenHeaders(aOut);
}

void CHttpResponseHeaderMgr::SetStatus(int aStatusCode, const std::string& aReason) {
    m_statusCode = aStatusCode;
    m_reason = aReason;
}

// HTTP/1.1 keeps the connection open unless told "close", while HTTP/1.0 closes it unless told
// "keep-alive". "close" wins when both are named.
bool CHttpResponseHeaderMgr::WillClose() const {
    const auto says = [this](std::string_view aToken) {
        return HasToken(FindHeader(Atoms::kConnection), aToken) ||
               HasToken(FindHeader(Atoms::kProxyConnection), aToken);
    };
    return says("close") || (m_version == HTTP_VERSION_1_0 && !says("keep-alive"));
}

// "HTTP/1.x", a space, three digits, and the reason after a space: nothing else can be told apart from the
// body that might follow it.
int CHttpResponseHeaderMgr::ParseFirstLine_t(std::string_view aLine) {
    constexpr std::string_view kProtocol = "HTTP/";
    constexpr size_t kVersionLength = 3;
    constexpr size_t kStatusLength = 3;
    if (!StartsWithNoCase(aLine, kProtocol.substr(0, 4))) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpResponseHeaderMgr::ParseFirstLine_t, no HTTP ahead. line=" << aLine);
        return 0;
    }

    // For "HTTP/1.1 404 Not Found" the rest is "1.1 404 Not Found", and " 404 Not Found" once the
    // version is cut off. The bound matters for a bare "HTTP", where substr would throw for a
    // start beyond the end.
    std::string_view rest = aLine.substr(std::min(kProtocol.size(), aLine.size()));
    m_version = StartsWithNoCase(aLine, kProtocol) ? ParseVersion(rest.substr(0, kVersionLength))
                                                   : HTTP_VERSION_UNSET;
    if (m_version == HTTP_VERSION_UNSET) {
        LOG_TRACE_THIS(LOG_ERROR,
                       "CHttpResponseHeaderMgr::ParseFirstLine_t, unknow HTTP version. line=" << rest);
        return 0;
    }
    // A known version has three characters, so the rest is at least that long here.
    rest.remove_prefix(kVersionLength);

    const std::string_view status = rest.substr(std::min<size_t>(1, rest.size()), kStatusLength);
    const std::string_view after = rest.substr(std::min(1 + kStatusLength, rest.size()));
    const bool isDigits =
        status.size() == kStatusLength &&
        std::all_of(status.begin(), status.end(), [](char aChar) { return aChar >= '0' && aChar <= '9'; });
    // In " 2000" the status would be "200" and the text after it "0", which doesn't begin with a
    // space, so the line is refused.
    if (!StartsWith(rest, " ") || !isDigits || !(after.empty() || StartsWith(after, " ")) ||
        !IsFieldValue(after)) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpResponseHeaderMgr::ParseFirstLine_t, no status code. line=" << aLine);
        // A refused line leaves no version behind, although its version was readable.
        m_version = HTTP_VERSION_UNSET;
        return 0;
    }
    // Without any text after the digits the reason becomes "OK", whatever the code. Otherwise only
    // the one separating space is dropped, so a reason may be empty.
    SetStatus(ParseNumber<int>(status).value_or(HTTP_CODE_NONE),
              after.empty() ? "OK" : std::string(after.substr(1)));
    return 1;
}
