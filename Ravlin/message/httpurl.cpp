#include "Ravlin/message/httpurl.h"

#include "Tesmor/text.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr std::string_view kAfterScheme = "://";
constexpr unsigned short kHttpPort = 80;
constexpr unsigned short kHttpsPort = 443;

const char* FindScheme(std::string_view aUrl) {
    const size_t end = aUrl.find(kAfterScheme);
    if (end == std::string_view::npos)
        return nullptr;
    for (const char* scheme : {CHttpUrl::s_schemeHttp, CHttpUrl::s_schemeHttps, CHttpUrl::s_schemeFile}) {
        if (EqualsNoCase(aUrl.substr(0, end), scheme))
            return scheme;
    }
    return nullptr;
}

bool IsLetter(char aChar) {
    return ToLowerAscii(aChar) >= 'a' && ToLowerAscii(aChar) <= 'z';
}

// What stands before the first slash is a host, and is dropped, unless it is a drive.
std::string GetLocalName(std::string_view aRest) {
    const size_t slash = aRest.find('/');
    if (slash != std::string_view::npos) {
        const bool afterDrive = slash >= 2 && aRest[slash - 1] == ':' && IsLetter(aRest[slash - 2]);
        aRest.remove_prefix(afterDrive ? slash - 2 : slash + 1);
    }
    std::string name(aRest);
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

} // namespace

int CHttpUrl::Initialize(const CStringWrapper& aUrl) {
    const std::string url(TrimLeft(aUrl, " "));
    m_text.clear();
    const char* scheme = FindScheme(url);
    if (!scheme)
        return 0;
    m_scheme = scheme;

    const std::string rest = url.substr(m_scheme.size() + kAfterScheme.size());
    if (m_scheme == s_schemeFile) {
        m_path = GetLocalName(rest);
        return 1;
    }

    const size_t end = std::min(rest.find_first_of("/?#"), rest.size());
    if (!SetHostPort(rest.substr(0, end)))
        return 0;
    SetPath(StartsWith(rest.substr(end), "/") ? rest.substr(end) : "/" + rest.substr(end));
    return 1;
}

const std::string& CHttpUrl::GetUrlText() {
    if (m_text.empty()) {
        m_text.append(m_scheme).append(kAfterScheme).append(GetHostPort(false));
        if (!StartsWith(m_path, "/"))
            m_text += '/';
        m_text += m_path;
    }
    return m_text;
}

std::string CHttpUrl::GetHostPort(bool aWithPort) const {
    if (aWithPort || m_port != GetDefaultPort())
        return m_host + ':' + std::to_string(m_port);
    return m_host;
}

int CHttpUrl::SetHostPort(const std::string& aText) {
    const size_t colon = aText.find(':');
    if (aText.empty() || colon == 0)
        return 0;
    if (colon == std::string::npos || colon + 1 == aText.size())
        return SetHost(aText.substr(0, colon), 0);

    // A number that does not fit would lead to some other port.
    const std::optional<unsigned short> port =
        ParseNumber<unsigned short>(std::string_view(aText).substr(colon + 1));
    return port && *port != 0 ? SetHost(aText.substr(0, colon), *port) : 0;
}

int CHttpUrl::SetHost(std::string aHost, unsigned short aPort) {
    m_host = std::move(aHost);
    SetPort(aPort);
    return 1;
}

void CHttpUrl::SetPort(unsigned short aPort) {
    m_port = aPort != 0 ? aPort : GetDefaultPort();
    m_text.clear();
}

void CHttpUrl::SetPath(const std::string& aPath) {
    m_path = aPath.empty() ? "/" : aPath;
    m_text.clear();
}

unsigned short CHttpUrl::GetDefaultPort() const {
    if (m_scheme == s_schemeHttp)
        return kHttpPort;
    return m_scheme == s_schemeHttps ? kHttpsPort : 0;
}

namespace {

// The five parts of a reference, as the generic syntax splits them. A part that is absent is null.
struct Reference {
    std::optional<std::string_view> scheme, authority, query;
    std::string_view path;
};

Reference SplitReference(std::string_view aText) {
    Reference parts;
    aText = aText.substr(0, aText.find('#'));
    if (const size_t colon = aText.find(':'); colon != 0 && colon < aText.find_first_of("/?")) {
        parts.scheme = aText.substr(0, colon);
        aText.remove_prefix(colon + 1);
    }
    if (StartsWith(aText, "//")) {
        aText.remove_prefix(2);
        parts.authority = aText.substr(0, aText.find_first_of("/?"));
        aText.remove_prefix(parts.authority->size());
    }
    if (const size_t question = aText.find('?'); question != std::string_view::npos) {
        parts.query = aText.substr(question + 1);
        aText = aText.substr(0, question);
    }
    parts.path = aText;
    return parts;
}

// Step by step as the generic syntax describes it, so that "a/../../b" and "/./" end where any peer's do.
std::string RemoveDotSegments(std::string aInput) {
    std::string output;
    const auto dropLastSegment = [&] { output.erase(std::min(output.rfind('/'), output.size())); };
    while (!aInput.empty()) {
        if (StartsWith(aInput, "../") || StartsWith(aInput, "./")) {
            aInput.erase(0, aInput.find('/') + 1);
        } else if (StartsWith(aInput, "/./") || aInput == "/.") {
            aInput.replace(0, std::min<size_t>(3, aInput.size()), "/");
        } else if (StartsWith(aInput, "/../") || aInput == "/..") {
            aInput.replace(0, std::min<size_t>(4, aInput.size()), "/");
            dropLastSegment();
        } else if (aInput == "." || aInput == "..") {
            aInput.clear();
        } else {
            const size_t next = std::min(aInput.find('/', 1), aInput.size());
            output.append(aInput, 0, next);
            aInput.erase(0, next);
        }
    }
    return output;
}

} // namespace

bool IsAbsoluteReference(std::string_view aReference) {
    return SplitReference(aReference).scheme.has_value();
}

std::string ResolveReference(CHttpUrl& aBase, std::string_view aReference) {
    const Reference reference = SplitReference(aReference);
    const std::string basePathAndQuery = aBase.GetPath();
    const Reference base = SplitReference(basePathAndQuery);

    std::string authority = aBase.GetHostPort(false);
    std::string path;
    std::optional<std::string_view> query = reference.query;
    if (reference.authority) {
        authority = *reference.authority;
        path = RemoveDotSegments(std::string(reference.path));
    } else if (reference.path.empty()) {
        path = base.path;
        query = reference.query ? reference.query : base.query;
    } else if (StartsWith(reference.path, "/")) {
        path = RemoveDotSegments(std::string(reference.path));
    } else {
        const size_t folder = base.path.rfind('/');
        const std::string merged = folder == std::string_view::npos
                                       ? "/" + std::string(reference.path)
                                       : std::string(base.path.substr(0, folder + 1)).append(reference.path);
        path = RemoveDotSegments(merged);
    }
    if (!StartsWith(path, "/"))
        path.insert(0, "/");
    std::string url = aBase.GetScheme() + "://" + authority + path;
    if (query)
        url.append("?").append(*query);
    return url;
}

std::string EncodeReference(std::string_view aReference) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(aReference.size());
    for (const char character : aReference) {
        const auto byte = static_cast<unsigned char>(character);
        if (byte > ' ' && byte < 0x7f) {
            encoded.push_back(character);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHexDigits[byte >> 4]);
            encoded.push_back(kHexDigits[byte & 0xf]);
        }
    }
    return encoded;
}

bool HasPlainHost(const CHttpUrl& aUrl) {
    const std::string host = aUrl.GetHost();
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char aCharacter) {
        const char lower = ToLowerAscii(aCharacter);
        return (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '.' ||
               lower == '-' || lower == '_';
    });
}
