#include "Ravlin/proxy/filesource.h"

#include "Ravlin/message/httpapi.h"
#include "Ravlin/message/httpheader.h"
#include "Ravlin/proxy/httpfile.h"
#include "Ravlin/proxy/pacrunner.h"
#include "Ravlin/proxy/proxymgr.h"
#include "Tesmor/datapackage.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"
#include "Tesmor/timevalue.h"

#include <cstdlib>
#include <utility>

namespace {

constexpr char kFileSourceTopic[] = "HttpProxyInfoGetterFile";
constexpr CTimeValueWrapper kDownloadTimeout(120);
constexpr int kMaxRestarts = 5;
constexpr unsigned short kHttpsPort = 443;

} // namespace

CGetProxyInfoFromFileBase::~CGetProxyInfoFromFileBase() {
    CloseClient(RV_OK);
}

int CGetProxyInfoFromFileBase::StartUp(const std::string& inData) {
    LOG_ASSERT_RETURN(!inData.empty(), RV_ERROR_INVALID_ARG);
    m_urlText = inData;
    const int rv = StartFetch();
    if (rv != RV_OK)
        m_dwState = PROXY_LOOKUP_NONE;
    return rv;
}

int CGetProxyInfoFromFileBase::StartFetch() {
    CSmartPointerT<CHttpUrl> url;
    int rv = CHttpManager::Instance()->Url(url.Receive(), m_urlText);
    if (rv == RV_OK)
        rv = CreateClient(*url);
    if (rv == RV_OK)
        rv = m_client->AsyncOpen(this);
    if (rv != RV_OK)
        CloseClient(rv);
    return rv;
}

int CGetProxyInfoFromFileBase::CreateClient(CHttpUrl& aUrl) {
    m_isLocalFile = aUrl.GetScheme() == CHttpUrl::s_schemeFile;
    if (m_isLocalFile) {
        auto* file = new CHttpFile;
        m_client = file;
        return file->Initialize(&aUrl) ? RV_OK : RV_ERROR_FAILURE;
    }
    m_timer.Schedule(this, kDownloadTimeout, 1);
    const int rv = CHttpManager::Instance()->Client(m_client.Receive(), &aUrl, 0);
    // The whole download has a time of its own.
    if (int noTimeout = 0; rv == RV_OK)
        m_client->SetOption(HTTP_OPT_RESPONSE_TIMEOUT, &noTimeout);
    return rv;
}

void CGetProxyInfoFromFileBase::CloseClient(int aReason) {
    m_timer.Cancel();
    if (const auto client = std::move(m_client))
        client->Disconnect(aReason);
}

void CGetProxyInfoFromFileBase::OnConnect(int aResult, ITransport* aClient) {
    if (aResult == RV_OK && !m_isLocalFile) {
        CDataPackage noBody(0);
        aResult = aClient->SendData(noBody);
    }
    if (aResult != RV_OK)
        OnDisconnect(aResult, aClient);
}

void CGetProxyInfoFromFileBase::OnReceive(CDataPackage& aData, ITransport* aClient) {
    if (!m_isLocalFile) {
        int status = 0;
        m_client->GetResponseStatus(status);
        LOG_TRACE(LOG_INFO, "CGetProxyInfoFromFileBase::OnReceive, len="
                                << aData.GetPackageLength() << " lState=" << status
                                << " m_dwState=" << static_cast<int>(GetState()));
        if (status != HTTP_CODE_OK || aData.GetPackageLength() == 0) {
            OnDisconnect(RV_ERROR_FAILURE, aClient);
            return;
        }
    }
    CloseClient(RV_OK);
    if (OnReceiveResonpse(aData) != RV_OK)
        Fail();
}

void CGetProxyInfoFromFileBase::OnDisconnect(int aReason, ITransport* /*aClient*/) {
    CloseClient(aReason);
    if (m_isLocalFile || ++m_restarts > kMaxRestarts || StartFetch() != RV_OK)
        Fail();
}

void CGetProxyInfoFromFileBase::OnTimer(CTimerWrapper* /*aTimer*/) {
    OnDisconnect(RV_ERROR_TIMEOUT, m_client.Get());
}

void CGetProxyInfoFromFileBase::Fail() {
    m_dwState = PROXY_LOOKUP_NONE;
    NotifyObserver();
}

void CGetProxyInfoFromFileBase::NotifyObserver() {
    if (IObserver* observer = std::exchange(m_observer, nullptr))
        observer->OnObserve(kFileSourceTopic, this);
}

int CGetProxyInfoFromPacFile::OnReceiveResonpse(CDataPackage& aData) {
    m_script = aData.FlattenPackage();
    m_bOverran = false;
    LOG_TRACE(LOG_INFO, "CGetProxyInfoFromPacFile::OnReceiveResonpse=" << m_script);
    SetReady();
    NotifyObserver();
    return RV_OK;
}

int CGetProxyInfoFromPacFile::Reset(const std::string& aHost, unsigned short aPort) {
    if (GetState() != PROXY_LOOKUP_GOT)
        return 0;
    const std::string result = RunScript(aHost, aPort);
    m_result.emplace().Set(result);
    return !result.empty();
}

ProxyLookupResult CGetProxyInfoFromPacFile::GetProxyInfo(const std::string& aHost, unsigned short aPort,
                                                         CSmartPointerT<CHttpProxyInfo>& aProxy) {
    if (const ProxyLookupResult state = GetState(); state != PROXY_LOOKUP_GOT)
        return state;
    // The script may have arrived, on another thread, since Reset was called.
    if (!m_result)
        Reset(aHost, aPort);
    for (ProxyEntry entry; m_result->GetAProxy(entry);) {
        if (m_manager.CreateProxyInfo(entry.hostPort, entry.type, aProxy))
            return PROXY_LOOKUP_GOT;
    }
    return PROXY_LOOKUP_NONE;
}

std::string CGetProxyInfoFromPacFile::RunScript(const std::string& aHost, unsigned short aPort) const {
    LOG_TRACE(LOG_INFO, "CGetProxyInfoFromPacFile::Reset,host=" << aHost << ", port=" << aPort);
    if (m_bOverran) {
        LOG_TRACE(LOG_INFO, "CGetProxyInfoFromPacFile::Reset, the script overran before, and is not run");
        return {};
    }
    const std::string url = (aPort == kHttpsPort ? "https://" : "http://") + aHost;
    const PacScriptAnswer answer = RunPacScript(m_script, url, aHost);
    if (answer.outcome == PacScriptAnswer::OVERRAN)
        m_bOverran = true;
    if (answer.outcome == PacScriptAnswer::NOT_LOADED)
        return GuessFromOwnUrl();
    if (answer.outcome == PacScriptAnswer::ANSWERED)
        LOG_TRACE(LOG_INFO, "GET PROXY from jseng,result=" << answer.result);
    return answer.result;
}

// The server that hands out the script is often the proxy itself.
std::string CGetProxyInfoFromPacFile::GuessFromOwnUrl() const {
    CSmartPointerT<CHttpUrl> url;
    if (CHttpManager::Instance()->Url(url.Receive(), GetUrlText()) != RV_OK)
        return {};
    const std::string result = "PROXY " + url->GetHost() + ":80;DIRECT";
    LOG_TRACE(LOG_INFO, "strProxyResult=" << result);
    return result;
}

int CGetProxyInfoFromInsFile::OnReceiveResonpse(CDataPackage& aData) {
    const std::string text = aData.FlattenPackage();
    std::string value;
    if (GetIniValue(value, text, "AutoConfig") != RV_OK) {
        LOG_TRACE(LOG_ERROR,
                  "CGetProxyInfoFromInsFile::OnReceiveResonpse, can't find AutoConfig. strIns=" << text);
        return RV_ERROR_NOT_FOUND;
    }
    if (std::atoi(value.c_str()) != 1) {
        LOG_TRACE(LOG_ERROR, "CGetProxyInfoFromInsFile::OnReceiveResonpse, AutoConfig=" << value);
        return RV_ERROR_INVALID_ARG;
    }
    if (GetIniValue(value, text, "AutoConfigJSURL") != RV_OK) {
        LOG_TRACE(LOG_ERROR,
                  "CGetProxyInfoFromInsFile::OnReceiveResonpse, can't find AutoConfigJSURL. strIns=" << text);
        return RV_ERROR_NOT_FOUND;
    }

    CSmartPointerT<IGetProxyInfo> child(new CGetProxyInfoFromPacFile(m_manager, *this));
    if (const int rv = child->StartUp(value); rv != RV_OK)
        return rv;
    m_child = std::move(child);
    SetReady();
    return RV_OK;
}

int CGetProxyInfoFromInsFile::Reset(const std::string& aHost, unsigned short aPort) {
    return GetState() == PROXY_LOOKUP_GOT ? m_child->Reset(aHost, aPort) : 0;
}

ProxyLookupResult CGetProxyInfoFromInsFile::GetProxyInfo(const std::string& aHost, unsigned short aPort,
                                                         CSmartPointerT<CHttpProxyInfo>& aProxy) {
    const ProxyLookupResult state = GetState();
    return state == PROXY_LOOKUP_GOT ? m_child->GetProxyInfo(aHost, aPort, aProxy) : state;
}
