#include "Ravlin/message/httpproxyinfo.h"

#include "Tesmor/result.h"
#include "Tesmor/text.h"

#include <cstdlib>

namespace {

constexpr unsigned short kDefaultHttpPort = 80;
constexpr unsigned short kDefaultSocksPort = 1080;

} // namespace

int CHttpProxyInfo::Init(const std::string& aText, int aType) {
    const size_t colon = aText.find(':');
    const int port = colon == std::string::npos ? 0 : std::atoi(aText.c_str() + colon + 1);
    return Set(static_cast<unsigned short>(port), aText.substr(0, colon), aType);
}

int CHttpProxyInfo::Set(unsigned short aPort, const std::string& aHost, int aType) {
    const std::string_view host = Trim(aHost, " ");
    if (host.empty())
        return RV_ERROR_INVALID_ARG;
    const unsigned short defaultPort = aType < PROXY_TYPE_SOCKS4 ? kDefaultHttpPort : kDefaultSocksPort;

    CMutexGuardT guard(m_mutex);
    m_host = host;
    m_port = aPort != 0 ? aPort : defaultPort;
    m_type = aType;
    m_scheme.clear();
    return RV_OK;
}

std::string CHttpProxyInfo::GetHost() const {
    CMutexGuardT guard(m_mutex);
    return m_host;
}

unsigned short CHttpProxyInfo::GetPort() const {
    CMutexGuardT guard(m_mutex);
    return m_port;
}

int CHttpProxyInfo::GetType() const {
    CMutexGuardT guard(m_mutex);
    return m_type;
}

std::string CHttpProxyInfo::GetUser() const {
    CMutexGuardT guard(m_mutex);
    return m_user;
}

std::string CHttpProxyInfo::GetPassword() const {
    CMutexGuardT guard(m_mutex);
    return m_password;
}

void CHttpProxyInfo::SetCredentials(const std::string& aUser, const std::string& aPassword) {
    CMutexGuardT guard(m_mutex);
    m_user = aUser;
    m_password = aPassword;
}

std::string CHttpProxyInfo::GetScheme() const {
    CMutexGuardT guard(m_mutex);
    return m_scheme;
}

void CHttpProxyInfo::SetScheme(const std::string& aScheme) {
    CMutexGuardT guard(m_mutex);
    m_scheme = aScheme;
}
