#pragma once

#include "tests/support/testing.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <wincred.h>

#include <string>

namespace test {

// Wine takes the logged-on user's NTLM credentials from those stored for the target name.
inline void LogOnAs(std::wstring aUser, std::wstring aPassword) {
    wchar_t target[] = L"InetSvcs";
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_DOMAIN_PASSWORD;
    credential.TargetName = target;
    credential.UserName = aUser.data();
    credential.CredentialBlob = reinterpret_cast<BYTE*>(aPassword.data());
    credential.CredentialBlobSize = aPassword.size() * sizeof(wchar_t);
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    REQUIRE(CredWriteW(&credential, 0));
}

} // namespace test
