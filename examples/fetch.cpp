// Prints the body of a URL:  fetch http://host/path
//
// Built against an installation of the two libraries in the folder "sdk":
//     i686-w64-mingw32-g++-win32 -std=c++17 -static-libgcc -static-libstdc++ -Isdk/include fetch.cpp
//         -Lsdk/lib -lRavlin -lTesmor -o sdk/bin/fetch.exe

#include "Ravlin/ravlin.h"
#include "Tesmor/tesmor.h"

#include <cstdio>

namespace {

// Sends the request once the connection stands, and ends the message loop with the outcome.
class CPrintingSink final : public IHttpClientSink {
public:
    explicit CPrintingSink(IHttpClient& aClient) : m_client(aClient) {}

    void OnConnect(int aResult, ITransport* /*aClient*/) override {
        CDataPackage noBody(0);
        if (RV_FAILED(aResult) || RV_FAILED(aResult = m_client.SendData(noBody)))
            Fail("error", aResult);
    }

    void OnReceive(CDataPackage& aBody, ITransport* /*aClient*/) override {
        int status = 0;
        m_client.GetResponseStatus(status);
        if (status != 200)
            return Fail("HTTP status", status);
        const std::string body = aBody.FlattenPackage();
        std::fwrite(body.data(), 1, body.size(), stdout);
        Finish(0);
    }

    void OnSend(ITransport* /*aClient*/) override {}
    void OnDisconnect(int aReason, ITransport* /*aClient*/) override { Fail("error", aReason); }

private:
    void Fail(const char* aKind, int aCode) {
        std::fprintf(stderr, "%s %d\n", aKind, aCode);
        Finish(1);
    }

    void Finish(int aExitCode) {
        m_client.Disconnect(RV_OK);
        PostQuitMessage(aExitCode);
    }

    IHttpClient& m_client;
};

} // namespace

int main(int aCount, char** aArguments) {
    // The first call starts the library. Its callbacks then come inside this thread's message loop.
    if (!CThreadManager::Instance())
        return 1;

    CHttpManager* http = CHttpManager::Instance();
    CSmartPointerT<CHttpUrl> url;
    CSmartPointerT<IHttpClient> client;
    if (aCount != 2 || RV_FAILED(http->Url(url.Receive(), aArguments[1])) ||
        RV_FAILED(http->Client(client.Receive(), url.Get(), HTTP_CLIENT_PROXY_FALLBACK))) {
        std::fprintf(stderr, "usage: fetch http://host/path\n");
        return 2;
    }

    CPrintingSink sink(*client);
    if (const int result = client->AsyncOpen(&sink); RV_FAILED(result))
        sink.OnConnect(result, client.Get());

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return static_cast<int>(message.wParam);
}
