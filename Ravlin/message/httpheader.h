#pragma once

#include "Ravlin/message/httpatom.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum HttpVersion { HTTP_VERSION_UNSET = 0, HTTP_VERSION_1_0 = 10, HTTP_VERSION_1_1 = 11 };

enum HttpStatus {
    HTTP_CODE_NONE = -1,
    HTTP_CODE_CONTINUE = 100,
    HTTP_CODE_SWITCHING_PROTOCOLS = 101,
    HTTP_CODE_OK = 200,
    HTTP_CODE_NO_CONTENT = 204,
    HTTP_CODE_RESET_CONTENT = 205,
    HTTP_CODE_PARTIAL_CONTENT = 206,
    HTTP_CODE_MOVED_PERMANENTLY = 301,
    HTTP_CODE_FOUND = 302,
    HTTP_CODE_SEE_OTHER = 303,
    HTTP_CODE_NOT_MODIFIED = 304,
    HTTP_CODE_TEMPORARY_REDIRECT = 307,
    HTTP_CODE_BAD_REQUEST = 400,
    HTTP_CODE_UNAUTHORIZED = 401,
    HTTP_CODE_NOT_FOUND = 404,
    HTTP_CODE_PROXY_AUTH_REQUIRED = 407,
    HTTP_CODE_RANGE_NOT_SATISFIABLE = 416,
    HTTP_CODE_NOT_IMPLEMENTED = 501,
    HTTP_CODE_BAD_GATEWAY = 502,
    HTTP_CODE_SERVICE_UNAVAILABLE = 503,
    HTTP_CODE_VERSION_NOT_SUPPORTED = 505,
};

// Whether a response with this status, to a request with this method, has no body whatever its head says:
// an interim one, 204, 304, any answer to HEAD and a granted CONNECT.
bool IsBodilessResponse(int aStatus, HttpAtom aRequestMethod);

// The head of one HTTP message, built by the sender or filled line by line by the parser. It takes no lock.
// Operations answer 1 for success and 0 for failure.
class CHttpHeaderMgr {
public:
    struct Entry {
        HttpAtom atom;
        std::string value;
    };

    virtual ~CHttpHeaderMgr() = default;

    // Empties the head for the next message on the same connection.
    virtual int Reset();

    // Trims the value of spaces; an empty one removes the header. A second value replaces that of a
    // single-valued header, follows cookies and challenges after a line feed, and any other after ", ".
    int SetOrAddHeader(HttpAtom aAtom, std::string_view aValue);
    void RemoveHeader(HttpAtom aAtom) { SetOrAddHeader(aAtom, ""); }
    void ReplaceHeader(HttpAtom aAtom, std::string_view aValue);
    int GetHeader(HttpAtom aAtom, std::string& aValue) const;
    const Entry* FindHeader(HttpAtom aAtom) const;
    static int IsCombinable(HttpAtom aAtom);

    // Appends one line for each value, but not the empty line that ends a head.
    void FlattenHeaders(std::string& aOut) const;

    // Appends the first line and the header lines.
    virtual void Flatten(std::string& aOut) const = 0;

    // -1 when the header is absent. Received lengths that disagree, or are no lengths, are refused by
    // HasValidContentLength.
    int64_t GetContentLength() const;
    bool HasValidContentLength() const { return !m_haveBadContentLength; }

    // Whether the body has a transfer coding, and whether the last of them is chunked.
    bool HasTransferEncoding() const { return FindHeader(CHttpAtomList::kTransferEncoding) != nullptr; }
    bool IsChunked() const;

    // Takes the next line of a received head, its "\r\n" included. A header line is stored once the next
    // line shows that no obsolete fold continues it.
    int ParseLine(std::string_view aLine);

    // Stores one received "name: value" line. Refuses a line without a colon, a name that is empty or holds
    // white space, and a value with a control character that could end a line; a name that the atom table
    // cannot take is ignored.
    int ParseHeaderLine(std::string_view aLine);
    bool HaveAllHeaders() const { return m_haveAllHeaders; }

protected:
    virtual int ParseFirstLine_t(std::string_view aLine) = 0;

    // Whether a line that starts with white space may continue the header line before it.
    virtual bool AcceptsFoldedLines() const = 0;

private:
    bool m_haveAllHeaders = false;
    bool m_haveFirstLine = false;
    bool m_haveBadContentLength = false;
    std::vector<Entry> m_headers;
    std::string m_pendingLine;
};

class CHttpRequestHeaderMgr final : public CHttpHeaderMgr {
public:
    int Reset() override;
    void Flatten(std::string& aOut) const override;

    // Refuses an atom that is not one of the built-in methods.
    int SetMethod(HttpAtom aMethod);
    HttpAtom GetMethod() const { return m_method; }

    void SetVersion(HttpVersion aVersion) { m_version = aVersion; }
    HttpVersion GetVersion() const { return m_version; }
    void SetPath(std::string aPath) { m_path = std::move(aPath); }
    const std::string& GetPath() const { return m_path; }

private:
    int ParseFirstLine_t(std::string_view aLine) override;
    bool AcceptsFoldedLines() const override { return false; }

    HttpAtom m_method = nullptr;
    HttpVersion m_version = HTTP_VERSION_UNSET;
    std::string m_path;
};

class CHttpResponseHeaderMgr final : public CHttpHeaderMgr {
public:
    int Reset() override;
    void Flatten(std::string& aOut) const override;

    void SetStatus(int aStatusCode, const std::string& aReason);
    int GetStatusCode() const { return m_statusCode; }
    const std::string& GetReason() const { return m_reason; }

    void SetVersion(HttpVersion aVersion) { m_version = aVersion; }
    HttpVersion GetVersion() const { return m_version; }

    // Whether the sender closes the connection after this response.
    bool WillClose() const;

private:
    int ParseFirstLine_t(std::string_view aLine) override;
    bool AcceptsFoldedLines() const override { return true; }

    HttpVersion m_version = HTTP_VERSION_UNSET;
    int m_statusCode = HTTP_CODE_NONE;
    std::string m_reason;
};
