#pragma once

#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/message/httpinterface.h"
#include "Ravlin/proxy/proxylist.h"
#include "Ravlin/proxy/proxysource.h"
#include "Ravlin/transport/observer.h"

#include <atomic>
#include <optional>
#include <string>

class CProxyManager;

// A source that first fetches a file from an "http" or a "file" URL, never through a proxy. The fetch runs on
// the thread that calls StartUp, and a failed download is started again up to five times. The observer is
// borrowed; it is told once, on that thread, when the answers are no longer pending.
class CGetProxyInfoFromFileBase : public CReferenceCountedT<IGetProxyInfo, CReferenceControlT<CMutexWrapper>>,
                                  private IHttpClientSink,
                                  private CTimerWrapperSink {
public:
    int StartUp(const std::string& inData) override;

protected:
    CGetProxyInfoFromFileBase(CProxyManager& aManager, IObserver& aObserver)
        : m_manager(aManager), m_observer(&aObserver) {}
    ~CGetProxyInfoFromFileBase() override;

    // Takes the file. It either calls SetReady, or refuses the file with a code, which fails the source.
    virtual int OnReceiveResonpse(CDataPackage& aData) = 0;

    // PROXY_LOOKUP_GOT once the source is ready, PROXY_LOOKUP_NONE once it has failed.
    ProxyLookupResult GetState() const { return m_dwState; }

    // Other threads may use the source from here on, so whatever they read must be in place.
    void SetReady() { m_dwState = PROXY_LOOKUP_GOT; }

    void NotifyObserver();
    const std::string& GetUrlText() const { return m_urlText; }

    CProxyManager& m_manager;

private:
    void OnConnect(int aResult, ITransport* aClient) override;
    void OnReceive(CDataPackage& aData, ITransport* aClient) override;
    void OnSend(ITransport* /*aClient*/) override {}
    void OnDisconnect(int aReason, ITransport* aClient) override;
    void OnTimer(CTimerWrapper* aTimer) override;

    int StartFetch();
    int CreateClient(CHttpUrl& aUrl);
    void CloseClient(int aReason);
    void Fail();

    IObserver* m_observer;
    std::string m_urlText;
    CSmartPointerT<IHttpClient> m_client;
    CTimerWrapper m_timer;
    bool m_isLocalFile = false;
    int m_restarts = 0;
    std::atomic<ProxyLookupResult> m_dwState{PROXY_LOOKUP_PENDING};
};

// Runs a PAC script for each destination. A script that once ran past its bounds is not run again until
// another arrives: it could come from anyone on the network, and would cost every later lookup its time.
class CGetProxyInfoFromPacFile final : public CGetProxyInfoFromFileBase {
public:
    CGetProxyInfoFromPacFile(CProxyManager& aManager, IObserver& aObserver)
        : CGetProxyInfoFromFileBase(aManager, aObserver) {}

    int Reset(const std::string& aHost, unsigned short aPort) override;
    ProxyLookupResult GetProxyInfo(const std::string& aHost, unsigned short aPort,
                                   CSmartPointerT<CHttpProxyInfo>& aProxy) override;
    bool HasScript() const override { return GetState() == PROXY_LOOKUP_GOT; }
    std::string RunScript(const std::string& aHost, unsigned short aPort) const override;

private:
    int OnReceiveResonpse(CDataPackage& aData) override;
    std::string GuessFromOwnUrl() const;

    std::string m_script;
    std::optional<CPacResultAnaly> m_result;
    // Lookups run the script on several threads at once.
    mutable std::atomic<bool> m_bOverran{false};
};

// Reads the URL of a PAC script from an INS file, and leaves the answers to a source for that script.
class CGetProxyInfoFromInsFile final : public CGetProxyInfoFromFileBase, private IObserver {
public:
    CGetProxyInfoFromInsFile(CProxyManager& aManager, IObserver& aObserver)
        : CGetProxyInfoFromFileBase(aManager, aObserver) {}

    int Reset(const std::string& aHost, unsigned short aPort) override;
    ProxyLookupResult GetProxyInfo(const std::string& aHost, unsigned short aPort,
                                   CSmartPointerT<CHttpProxyInfo>& aProxy) override;
    bool HasScript() const override { return GetState() == PROXY_LOOKUP_GOT && m_child->HasScript(); }
    std::string RunScript(const std::string& aHost, unsigned short aPort) const override {
        return m_child->RunScript(aHost, aPort);
    }

private:
    int OnReceiveResonpse(CDataPackage& aData) override;
    void OnObserve(const char* /*aTopic*/, void* /*aData*/) override { NotifyObserver(); }

    CSmartPointerT<IGetProxyInfo> m_child;
};
