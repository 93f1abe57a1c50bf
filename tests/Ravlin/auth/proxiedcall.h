#pragma once

#include "Ravlin/message/httpproxyinfo.h"
#include "tests/support/httprecorder.h"

namespace test {

inline CSmartPointerT<CHttpProxyInfo> MakeProxy(int aPort, const std::string& aUser = "",
                                                const std::string& aPassword = "") {
    const CSmartPointerT<CHttpProxyInfo> proxy(new CHttpProxyInfo);
    REQUIRE(proxy->Set(aPort, "127.0.0.1", PROXY_TYPE_HTTP) == RV_OK);
    proxy->SetCredentials(aUser, aPassword);
    return proxy;
}

// A call whose client is bound to one proxy.
class CProxiedCall : public CHttpCall {
public:
    CProxiedCall(const std::string& aUrl, const CSmartPointerT<CHttpProxyInfo>& aProxy) : CHttpCall(aUrl) {
        CSmartPointerT<CHttpUrl> url;
        client->GetUrl(url.Receive());
        REQUIRE(CHttpManager::Instance()->CreateHttpClientViaProxy(client.Receive(), url.Get(),
                                                                   aProxy.Get()) == RV_OK);
    }
};

// Waits for the next body or the end, however many connections that takes: "200 text" or "disconnect 10001".
inline std::string AwaitOutcome(CHttpCall& aCall) {
    REQUIRE(PumpUntil([&] { return !aCall.bodies.empty() || Contains(aCall.events, "disconnect"); }));
    if (aCall.bodies.empty())
        return aCall.events.substr(aCall.events.find("disconnect"));
    return std::to_string(aCall.Status()) + " " + std::exchange(aCall.bodies, {}).front();
}

} // namespace test
