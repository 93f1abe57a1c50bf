#pragma once

#include "Ravlin/export.h"
#include "Tesmor/stringwrapper.h"
#include "Tesmor/utiltemplate.h"

#include <string>
#include <string_view>

// An "http", "https" or "file" URL. Made with new and deleted by its last release; the count is plain, so
// it stays on one thread.
class RAVLIN_API CHttpUrl : public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    static constexpr const char* s_schemeHttp = "http";
    static constexpr const char* s_schemeHttps = "https";
    static constexpr const char* s_schemeFile = "file";

    // Answers 1 when the text is a URL of one of the three schemes, else 0.
    int Initialize(const CStringWrapper& aUrl);

    // The whole URL, without the port when that is the scheme's default.
    const std::string& GetUrlText();

    // "host:port", or the host alone when the port is the scheme's default and aWithPort is false.
    std::string GetHostPort(bool aWithPort) const;

    // Takes "host" or "host:port". Answers 1, or 0 when there is no host or the port is not 1 to 65535; an
    // empty port is the scheme's default.
    int SetHostPort(const std::string& aText);

    // Port 0 stands for the scheme's default, and an empty path for "/".
    void SetPort(unsigned short aPort);
    void SetPath(const std::string& aPath);

    // Always in lower case.
    std::string GetScheme() const { return m_scheme; }
    std::string GetHost() const { return m_host; }
    unsigned short GetPort() const { return m_port; }

    // The request target, query included; for a "file" URL the local name, with backslashes.
    std::string GetPath() const { return m_path; }

private:
    unsigned short GetDefaultPort() const;
    int SetHost(std::string aHost, unsigned short aPort);

    std::string m_text;
    std::string m_scheme;
    std::string m_path;
    std::string m_host;
    unsigned short m_port = 0;
};

// Whether a reference names its own scheme, as "http://h/p" does and "/p", "//h/p" or "x?y" do not.
bool IsAbsoluteReference(std::string_view aReference);

// The URL that a reference leads to from aBase, with its dot segments removed and without a fragment.
std::string ResolveReference(CHttpUrl& aBase, std::string_view aReference);

// The reference with each byte that may stand nowhere in a URL (a control character, a space or one outside
// ASCII) percent-encoded, as browsers send it. Everything else is left as it is.
std::string EncodeReference(std::string_view aReference);

// Whether the URL's host is a name or an address and nothing else: letters, digits, dots, hyphens and
// underscores.
bool HasPlainHost(const CHttpUrl& aUrl);
