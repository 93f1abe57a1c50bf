// usage: proxyfetch URL...
//        proxyfetch --abandon main|network URL
//
// Fetches the URLs one after another through Ravlin's public interface, falling back to proxies, and prints
// "[STATUS BODY]" or "[error CODE]" for each. With --abandon it starts a request on that thread and exits.
// The proxy settings are read once per process, so each test of them needs a process of its own.
#include "Ravlin/core/callmsg.h"
#include "Ravlin/ravlin.h"
#include "Tesmor/datapackage.h"

#include <cstdio>
#include <string>

namespace {

class CFetch : private IHttpClientSink {
public:
    explicit CFetch(const char* aUrl) {
        CSmartPointerT<CHttpUrl> url;
        CHttpManager* http = CHttpManager::Instance();
        int rv = http->Url(url.Receive(), aUrl);
        if (rv == RV_OK)
            rv = http->Client(m_client.Receive(), url.Get(), HTTP_CLIENT_PROXY_FALLBACK);
        if (rv == RV_OK)
            rv = m_client->AsyncOpen(this);
        if (rv != RV_OK)
            OnDisconnect(rv, nullptr);
    }

    ~CFetch() override {
        if (m_client)
            m_client->Disconnect(RV_OK);
    }

    std::string Wait() {
        MSG message;
        while (m_outcome.empty() && GetMessageW(&message, nullptr, 0, 0) > 0)
            DispatchMessageW(&message);
        return m_outcome;
    }

private:
    void OnConnect(int aResult, ITransport* aClient) override {
        CDataPackage noBody(0);
        if (aResult == RV_OK)
            aResult = aClient->SendData(noBody);
        if (aResult != RV_OK)
            OnDisconnect(aResult, aClient);
    }

    void OnReceive(CDataPackage& aBody, ITransport* /*aClient*/) override {
        int status = 0;
        m_client->GetResponseStatus(status);
        m_outcome = "[" + std::to_string(status) + (status == 200 ? " " + aBody.FlattenPackage() : "") + "]";
    }

    void OnSend(ITransport* /*aClient*/) override {}

    void OnDisconnect(int aReason, ITransport* /*aClient*/) override {
        if (m_outcome.empty())
            m_outcome = "[error " + std::to_string(aReason) + "]";
    }

    CSmartPointerT<IHttpClient> m_client;
    std::string m_outcome;
};

} // namespace

int main(int aCount, char** aArguments) {
    CThreadManager* threads = CThreadManager::Instance();
    if (aCount < 2 || !threads)
        return 2;
    if (aArguments[1] == std::string("--abandon")) {
        const bool onMain = aArguments[2] == std::string("main");
        return SendCall(onMain ? threads->GetMainThread() : threads->GetDefaultNetworkThread(),
                        [&] { CFetch abandoned(aArguments[3]); });
    }
    for (int i = 1; i < aCount; ++i)
        std::fputs(CFetch(aArguments[i]).Wait().c_str(), stdout);
    return 0;
}
