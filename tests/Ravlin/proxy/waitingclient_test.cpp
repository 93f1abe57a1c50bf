#include "Ravlin/core/singleton.h"
#include "Ravlin/proxy/proxymgr.h"
#include "tests/Ravlin/proxy/browserfixtures.h"
#include "tests/support/httprecorder.h"
#include "tests/support/ravlin.h"
#include "tests/support/rawsocket.h"

#include <atomic>

// The process has one proxy manager, which reads its settings once. So this is one story.
TEST_CASE("clients wait for the script, then each goes on to its proxy from its own thread") {
    const std::string refusingUrl = "http://127.0.0.1:1/";
    test::StartRavlin();
    test::ResetBrowsers();
    test::SetInternetSetting("AutoConfigURL", "http://127.0.0.1:8000/slow.pac");
    test::CRawListener scriptServer(8000), proxy(3128);

    test::CHttpCall plain(refusingUrl);
    plain.Open();
    plain.client->Disconnect(RV_OK);
    REQUIRE_MESSAGE(!CSingletonT<CProxyManager>::InstanceIfExists(), "closing a client makes no manager");

    test::CHttpCall here(refusingUrl + "here", HTTP_CLIENT_PROXY_FALLBACK);
    test::CHttpCall closed(refusingUrl, HTTP_CLIENT_PROXY_FALLBACK);
    test::CHttpCall released(refusingUrl, HTTP_CLIENT_PROXY_FALLBACK);
    for (test::CHttpCall* call : {&here, &closed, &released})
        call->Open();

    test::CHttpRecorder there;
    CSmartPointerT<IHttpClient> thereClient;
    std::atomic<DWORD> connectedOn{0};
    there.onConnect = [&] {
        test::SendText(*thereClient, "");
        connectedOn = GetCurrentThreadId();
    };
    const test::CTaskThread task;
    REQUIRE(test::RunOn(task, [&] {
                CSmartPointerT<CHttpUrl> url;
                CHttpManager::Instance()->Url(url.Receive(), refusingUrl + "there");
                CHttpManager::Instance()->Client(thereClient.Receive(), url.Get(),
                                                 HTTP_CLIENT_PROXY_FALLBACK);
                return thereClient->AsyncOpen(&there);
            }) == RV_OK);

    CSmartPointerT<CHttpProxyInfo> dead;
    REQUIRE(CSingletonT<CProxyManager>::Instance()->CreateProxyInfo("127.0.0.1:2", PROXY_TYPE_HTTP, dead));
    dead->SetCredentials("ann", "for the dead proxy alone");
    dead->SetScheme("Basic");

    test::CRawConnection download = scriptServer.Accept();
    download.ReadHead();
    test::PumpFor(1s);
    CHECK(here.events == "");
    closed.client->Disconnect(RV_OK);
    released.client.Reset();
    download.Send("HTTP/1.0 200 OK\r\n\r\n"
                  "function FindProxyForURL() { return 'PROXY 127.0.0.1:2; PROXY 127.0.0.1:3128'; }");
    download.Close();

    test::CRawConnection first = proxy.Accept(), second = proxy.Accept();
    const std::string heads = first.ReadHead() + second.ReadHead();
    CHECK(test::Contains(heads, "GET http://127.0.0.1:1/here HTTP/1.1"));
    CHECK(test::Contains(heads, "GET http://127.0.0.1:1/there HTTP/1.1"));
    CHECK_FALSE(test::Contains(heads, "Authorization"));

    test::PumpFor(500ms);
    test::RunOn(task, [&] { thereClient.Reset(); });
    CHECK(connectedOn == task->GetId());
    CHECK(here.events + "; " + there.events == "connect 0; connect 0");
    CHECK(closed.events + released.events == "");
    CHECK_FALSE(proxy.HasCaller());
}
