#pragma once

#include "Tesmor/mutex.h"
#include "Tesmor/utiltemplate.h"

#include <string>

enum ProxyType {
    PROXY_TYPE_HTTP = 1,
    PROXY_TYPE_HTTPS = 2,
    PROXY_TYPE_SOCKS4 = 3,
    PROXY_TYPE_SOCKS5 = 4,
};

// One proxy, with the credentials and the authentication scheme that belong to it. Every connection through
// that proxy shares the record, whatever its thread, so each call is atomic and returns a copy.
class CHttpProxyInfo final : public CReferenceControlT<CMutexWrapper> {
public:
    // Takes "host" or "host:port", and answers like Set.
    int Init(const std::string& aText, int aType);

    // Port 0 stands for the default port of the type. Forgets the remembered scheme. A blank host is refused
    // with RV_ERROR_INVALID_ARG.
    int Set(unsigned short aPort, const std::string& aHost, int aType);

    std::string GetHost() const;
    unsigned short GetPort() const;
    int GetType() const;

    // Both are empty until the user has typed them.
    std::string GetUser() const;
    std::string GetPassword() const;
    void SetCredentials(const std::string& aUser, const std::string& aPassword);

    // The scheme with which a request may send its credentials unasked; empty when there is none.
    std::string GetScheme() const;
    void SetScheme(const std::string& aScheme);

private:
    mutable CMutexWrapper m_mutex;
    std::string m_user;
    std::string m_password;
    std::string m_scheme;
    std::string m_host;
    unsigned short m_port = 0;
    int m_type = PROXY_TYPE_HTTP;
};
