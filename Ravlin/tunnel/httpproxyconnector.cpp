#include "Ravlin/tunnel/httpproxyconnector.h"

#include "Ravlin/message/httpapi.h"

#include <utility>

namespace {

constexpr WORD kHttpsPort = 443;

bool IsServerError(int aStatus) {
    return aStatus / 100 == 5;
}

} // namespace

int CHttpProxyConnectorT::Connect(const CNetAddress& aPeer, const CNetAddress* /*aLocal*/) {
    LOG_ASSERT_RETURN(m_proxyInfo, kConnectFailed);
    const std::string text = aPeer.GetPort() == kHttpsPort ? "https://" + aPeer.GetHostOrIpString()
                                                           : "http://" + aPeer.GetHostPortString();
    // A URL would take port 0 for the default port.
    CSmartPointerT<CHttpUrl> url;
    if (aPeer.GetPort() == 0 || RV_FAILED(CHttpManager::Instance()->Url(url.Receive(), text))) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpProxyConnectorT::Connect, unknown URL=" << text);
        return kConnectFailed;
    }

    m_client = new CHttpClient(*url, m_proxyInfo.Get());
    m_client->SetRequestMethod(CHttpAtomList::kConnect);
    return RV_SUCCEEDED(m_client->AsyncOpen(this)) ? RV_OK : kConnectFailed;
}

int CHttpProxyConnectorT::CancelConnect() {
    if (const CSmartPointerT<CHttpClient> client = std::move(m_client))
        client->Disconnect(RV_OK);
    m_proxyInfo.Reset();
    return RV_OK;
}

void CHttpProxyConnectorT::OnConnect(int aResult, ITransport* aClient) {
    if (RV_FAILED(aResult)) {
        ReportUnreachable(aResult);
        return;
    }
    CDataPackage noBody(0);
    if (const int rv = aClient->SendData(noBody); RV_FAILED(rv))
        ReportFailure(rv);
}

void CHttpProxyConnectorT::OnReceive(CDataPackage& aData, ITransport* /*aClient*/) {
    int status = HTTP_CODE_NONE;
    m_client->GetResponseStatus(status);
    LOG_TRACE_THIS(LOG_INFO, "CHttpProxyConnectorT::OnReceive, len=" << aData.GetPackageLength()
                                                                     << " lState=" << status);
    if (status != HTTP_CODE_OK) {
        LOG_TRACE_THIS(LOG_WARN, "CHttpProxyConnectorT::OnReceive, content: \n" << aData.FlattenPackage());
        ReportFailure(IsServerError(status) ? RV_ERROR_NETWORK_PROXY_REFUSED : RV_ERROR_FAILURE);
        return;
    }

    std::string earlyData = m_client->GetSurplus();
    const auto transport = CSmartPointerT<ITransport>::Adopt(m_client->DetachTransport());
    CancelConnect();
    m_upper.OnTunnelOpen(*transport, std::move(earlyData));
}
