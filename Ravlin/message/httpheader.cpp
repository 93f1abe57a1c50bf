#include "Ravlin/message/httpheader.h"

#include "Ravlin/core/singleton.h"
#include "Ravlin/message/httputil.h"
#include "Tesmor/log.h"
#include "Tesmor/text.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

using Atoms = CHttpAtomList;

constexpr size_t kNowhere = std::string_view::npos;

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

// -1 unless the text is a length.
int64_t ParseLength(std::string_view aText) {
    const std::string_view digits = Trim(aText);
    return StartsWith(digits, "-") ? -1 : ParseNumber<int64_t>(digits).value_or(-1);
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
    return 1;
}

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

const CHttpHeaderMgr::Entry* CHttpHeaderMgr::FindHeader(HttpAtom aAtom) const {
    for (const Entry& entry : m_headers) {
        if (entry.atom == aAtom)
            return &entry;
    }
    return nullptr;
}

int CHttpHeaderMgr::IsCombinable(HttpAtom aAtom) {
    return std::find(std::begin(kSingleValued), std::end(kSingleValued), aAtom) == std::end(kSingleValued);
}

void CHttpHeaderMgr::FlattenHeaders(std::string& aOut) const {
    for (const Entry& entry : m_headers) {
        for (const std::string_view value : Split(entry.value, kHttpLineEnd))
            aOut.append(entry.atom).append(": ").append(value).append(kHttpLineEnd);
    }
}

int64_t CHttpHeaderMgr::GetContentLength() const {
    const Entry* entry = FindHeader(Atoms::kContentLength);
    return entry ? ParseLength(entry->value) : -1;
}

bool CHttpHeaderMgr::IsChunked() const {
    const Entry* entry = FindHeader(Atoms::kTransferEncoding);
    return entry && EqualsNoCase(Trim(entry->value), "chunked");
}

int64_t CHttpHeaderMgr::GetContentLimit() const {
    return m_checkContentLength ? m_maxContentLength : std::numeric_limits<int64_t>::max();
}

int CHttpHeaderMgr::ParseLine(std::string_view aLine) {
    LOG_ASSERT_RETURN(!m_haveAllHeaders, 1);
    if (!EndsWith(aLine, kHttpLineEnd)) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpHeaderMgr::ParseLine, not a line. line=" << aLine);
        return 0;
    }
    aLine.remove_suffix(kHttpLineEnd.size());

    if (!aLine.empty()) {
        if (m_haveFirstLine)
            return ParseHeaderLine(aLine);
        m_haveFirstLine = ParseFirstLine_t(aLine);
        return m_haveFirstLine;
    }

    if (!m_haveFirstLine) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpHeaderMgr::ParseLine, no first line!");
        return 0;
    }
    if (m_haveBadContentLength) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpHeaderMgr::ParseLine, Content-Length is not a length!");
        return 0;
    }
    if (const int64_t length = GetContentLength(); length > GetContentLimit()) {
        LOG_TRACE_THIS(LOG_WARN, "CHttpHeaderMgr::ParseLine, content too long! length="
                                     << length << " max=" << m_maxContentLength);
        return 0;
    }
    m_haveAllHeaders = true;
    return 1;
}

int CHttpHeaderMgr::ParseHeaderLine(std::string_view aLine) {
    size_t separator = kNowhere;
    for (const char candidate : {':', ' ', '\t', '='}) {
        if ((separator = aLine.find(candidate)) != kNowhere)
            break;
    }
    const HttpAtom atom = separator == kNowhere ? nullptr : ResolvePeerAtom(aLine.substr(0, separator));
    if (!atom)
        return 1;

    const std::string_view value = aLine.substr(separator + 1);
    if (atom == Atoms::kContentLength && ParseLength(value) < 0)
        m_haveBadContentLength = true;
    return SetOrAddHeader(atom, value);
}

int CHttpRequestHeaderMgr::Reset() {
    m_method = nullptr;
    m_version = HTTP_VERSION_UNSET;
    m_path.clear();
    return CHttpHeaderMgr::Reset();
}

void CHttpRequestHeaderMgr::Flatten(std::string& aOut) const {
    aOut.append(m_method ? m_method : "").append(" ").append(m_path);
    aOut.append(" HTTP/").append(GetVersionText(m_version)).append(kHttpLineEnd);
    FlattenHeaders(aOut);
}

int CHttpRequestHeaderMgr::SetMethod(HttpAtom aMethod) {
    if (!CHttpAtomList::IsMethod(aMethod))
        return 0;
    m_method = aMethod;
    return 1;
}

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
    if (m_method == Atoms::kPost)
        m_checkContentLength = true;

    constexpr std::string_view kProtocol = "HTTP/";
    const std::string_view rest = aLine.substr(second + 1);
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

bool CHttpResponseHeaderMgr::WillClose() const {
    const auto says = [this](std::string_view aToken) {
        return HasToken(FindHeader(Atoms::kConnection), aToken) ||
               HasToken(FindHeader(Atoms::kProxyConnection), aToken);
    };
    return says("close") || (m_version == HTTP_VERSION_1_0 && !says("keep-alive"));
}

int CHttpResponseHeaderMgr::ParseFirstLine_t(std::string_view aLine) {
    constexpr std::string_view kProtocol = "HTTP";
    constexpr size_t kVersionLength = 3;
    if (!StartsWithNoCase(aLine, kProtocol)) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpResponseHeaderMgr::ParseFirstLine_t, no HTTP ahead. line=" << aLine);
        return 0;
    }

    std::string_view rest = aLine.substr(kProtocol.size());
    m_version = HTTP_VERSION_1_0;
    if (StartsWith(rest, "/")) {
        rest.remove_prefix(1);
        m_version = ParseVersion(rest.substr(0, kVersionLength));
        if (m_version == HTTP_VERSION_UNSET) {
            LOG_TRACE_THIS(LOG_ERROR,
                           "CHttpResponseHeaderMgr::ParseFirstLine_t, unknow HTTP version. line=" << rest);
            return 0;
        }
        rest.remove_prefix(kVersionLength);
    }

    // One separator of any kind stands before the status code.
    if (rest.size() < 2) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpResponseHeaderMgr::ParseFirstLine_t, no status code. line=" << aLine);
        return 0;
    }
    const std::string status(rest.substr(1));
    const size_t space = status.find(' ');
    SetStatus(std::atoi(status.c_str()), space == kNowhere ? "OK" : status.substr(space + 1));
    return 1;
}
