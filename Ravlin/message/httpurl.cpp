#include "Ravlin/message/httpurl.h"

#include "Tesmor/text.h"

#include <algorithm>
#include <cstdlib>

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

    const size_t slash = std::min(rest.find('/'), rest.size());
    if (!SetHostPort(rest.substr(0, slash)))
        return 0;
    SetPath(rest.substr(slash));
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
    const int port = colon == std::string::npos ? 0 : std::atoi(aText.c_str() + colon + 1);
    m_host = aText.substr(0, colon);
    SetPort(static_cast<unsigned short>(port));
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
