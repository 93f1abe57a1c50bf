#include "Ravlin/auth/ntlmauth.h"

#include "Tesmor/handle.h"
#include "Tesmor/log.h"
#include "Tesmor/text.h"
#include "Tesmor/util.h"

#include <rpc.h>

#include <cstring>
#include <type_traits>
#include <utility>

namespace {

struct SecurityPackage {
    ACQUIRE_CREDENTIALS_HANDLE_FN_A acquireCredentialsHandle;
    FREE_CREDENTIALS_HANDLE_FN freeCredentialsHandle;
    INITIALIZE_SECURITY_CONTEXT_FN_A initializeSecurityContext;
    DELETE_SECURITY_CONTEXT_FN deleteSecurityContext;
    COMPLETE_AUTH_TOKEN_FN completeAuthToken;
    unsigned long maxTokenSize;
};

// Written once, under the lock of InitAuthorizationHeader.
std::optional<SecurityPackage> s_package;

const char* GetSecurityModuleName() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof(version);
    if (!GetVersionExA(&version))
        return nullptr;
    if (version.dwPlatformId == VER_PLATFORM_WIN32_NT)
        return "security.dll";
    return version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS ? "secur32.dll" : nullptr;
}

// By its full path, so that a file of that name beside the program is not given the password.
CModuleHandle LoadSystemModule(const char* aName) {
    char folder[MAX_PATH];
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    return CModuleHandle(
        LoadLibraryExA((std::string(folder) + "\\" + aName).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

std::optional<SecurityPackage> LoadSecurityPackage() {
    const char* name = GetSecurityModuleName();
    if (!name)
        return std::nullopt;

    CModuleHandle module = LoadSystemModule(name);
    const auto find = [&module](auto& aFunction, const char* aName) {
        aFunction = GetModuleFunction<std::remove_reference_t<decltype(aFunction)>>(module.Get(), aName);
        return aFunction != nullptr;
    };
    SecurityPackage package{};
    QUERY_SECURITY_PACKAGE_INFO_FN_A queryPackageInfo;
    FREE_CONTEXT_BUFFER_FN freeContextBuffer;
    ENUMERATE_SECURITY_PACKAGES_FN_A enumeratePackages;
    find(package.completeAuthToken, "CompleteAuthToken");
    if (!find(package.acquireCredentialsHandle, "AcquireCredentialsHandleA") ||
        !find(package.freeCredentialsHandle, "FreeCredentialsHandle") ||
        !find(package.initializeSecurityContext, "InitializeSecurityContextA") ||
        !find(package.deleteSecurityContext, "DeleteSecurityContext") ||
        !find(queryPackageInfo, "QuerySecurityPackageInfoA") ||
        !find(freeContextBuffer, "FreeContextBuffer") ||
        !find(enumeratePackages, "EnumerateSecurityPackagesA")) {
        LOG_TRACE(LOG_ERROR, "CNTLMAuth::InitAuthorizationHeader, LoadLibrary failed! lpszDLL=" << name);
        return std::nullopt;
    }

    SecPkgInfoA* info = nullptr;
    if (const SECURITY_STATUS status = queryPackageInfo(const_cast<char*>(kSchemeNtlm), &info); status < 0) {
        LOG_TRACE(LOG_ERROR,
                  "CNTLMAuth::InitAuthorizationHeader, QuerySecurityPackageInfo failed! ss=" << status);
        return std::nullopt;
    }
    package.maxTokenSize = info->cbMaxToken;
    freeContextBuffer(info);
    module.Detach();
    return package;
}

std::string GetThisComputerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? name : "";
}

void Lend(std::string& aText, unsigned char*& aBytes, unsigned long& aLength) {
    aBytes = reinterpret_cast<unsigned char*>(aText.data());
    aLength = aText.size();
}

SecBuffer LendToken(std::string& aBytes) {
    return {static_cast<unsigned long>(aBytes.size()), SECBUFFER_TOKEN, aBytes.data()};
}

} // namespace

CNTLMAuth::~CNTLMAuth() {
    if (m_context)
        s_package->deleteSecurityContext(&*m_context);
    if (m_credentials)
        s_package->freeCredentialsHandle(&*m_credentials);
}

int CNTLMAuth::InitAuthorizationHeader() {
    static CMutexWrapper s_mutex;
    CMutexGuardT guard(s_mutex);
    if (!s_package)
        s_package = LoadSecurityPackage();
    return s_package.has_value();
}

std::string CNTLMAuth::do_GenerateCredentials(IHttpClient* aChannel, const char* aChallenge,
                                              const char* aUsername, const char* aPassword) {
    LOG_ASSERT_RETURN(aChannel && aChallenge && aUsername, {});
    LOG_TRACE_THIS(
        LOG_INFO, "CNTLMAuth::do_GenerateCredentials, username=" << aUsername << " challenge=" << aChallenge);
    if (!StartsWithNoCase(aChallenge, kSchemeNtlm) || !InitAuthorizationHeader())
        return {};

    CStringWrapper serverToken;
    if (m_context) {
        CUtilAPI::Base64Decoder(aChallenge + std::strlen(kSchemeNtlm), serverToken);
        if (serverToken.empty())
            return {};
    } else if (!m_credentials && !AcquireCredentials(aUsername, CStringWrapper(aPassword))) {
        return {};
    }
    const std::optional<std::string> token = MakeToken(std::move(serverToken));
    return token ? FormatToken(*token) : std::string();
}

bool CNTLMAuth::AcquireCredentials(std::string aUser, std::string aPassword) {
    const bool isLoggedOnUser = aUser.empty();
    std::string domain = GetThisComputerName();
    if (const size_t backslash = aUser.find('\\'); backslash != std::string::npos) {
        domain = aUser.substr(0, backslash);
        aUser.erase(0, backslash + 1);
    }
    SEC_WINNT_AUTH_IDENTITY_A identity{};
    identity.Flags = SEC_WINNT_AUTH_IDENTITY_ANSI;
    Lend(aUser, identity.User, identity.UserLength);
    Lend(domain, identity.Domain, identity.DomainLength);
    Lend(aPassword, identity.Password, identity.PasswordLength);

    CredHandle credentials;
    TimeStamp expiry;
    const SECURITY_STATUS status = s_package->acquireCredentialsHandle(
        nullptr, const_cast<char*>(kSchemeNtlm), SECPKG_CRED_OUTBOUND, nullptr,
        isLoggedOnUser ? nullptr : &identity, nullptr, nullptr, &credentials, &expiry);
    if (status < 0) {
        LOG_TRACE_THIS(LOG_ERROR,
                       "CNTLMAuth::do_GenerateCredentials, AcquireCredentialsHandle failed! ss=" << status);
        return false;
    }
    m_credentials = credentials;
    return true;
}

std::optional<std::string> CNTLMAuth::MakeToken(std::string aServerToken) {
    char target[] = "InetSvcs";
    std::string token(s_package->maxTokenSize, '\0');
    SecBuffer inputToken = LendToken(aServerToken);
    SecBuffer outputToken = LendToken(token);
    SecBufferDesc input{SECBUFFER_VERSION, 1, &inputToken};
    SecBufferDesc output{SECBUFFER_VERSION, 1, &outputToken};

    CtxtHandle context = m_context.value_or(CtxtHandle{});
    unsigned long attributes = 0;
    TimeStamp expiry;
    SECURITY_STATUS status = s_package->initializeSecurityContext(
        &*m_credentials, m_context ? &context : nullptr, target, 0, 0, SECURITY_NATIVE_DREP,
        m_context ? &input : nullptr, 0, &context, &output, &attributes, &expiry);
    if (status < 0) {
        LOG_TRACE_THIS(LOG_ERROR, "CNTLMAuth::do_GenerateCredentials, InitializeSecurityContext failed! ss="
                                      << (status == SEC_E_LOGON_DENIED ? ERROR_LOGON_FAILURE : status));
        return std::nullopt;
    }
    m_context = context;

    if (status == SEC_I_COMPLETE_NEEDED || status == SEC_I_COMPLETE_AND_CONTINUE) {
        if (!s_package->completeAuthToken)
            return std::nullopt;
        status = s_package->completeAuthToken(&context, &output);
        if (status < 0) {
            LOG_TRACE_THIS(LOG_ERROR,
                           "CNTLMAuth::do_GenerateCredentials, CompleteAuthToken failed! ss=" << status);
            return std::nullopt;
        }
    }
    token.resize(outputToken.cbBuffer);
    return token;
}
