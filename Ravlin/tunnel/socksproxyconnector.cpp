#include "Ravlin/tunnel/socksproxyconnector.h"

#include <utility>

int CSocksProxyConnectorT::Connect(const CNetAddress& aPeer, const CNetAddress* /*aLocal*/) {
    if (m_transport) {
        LOG_ASSERT_FAILED("m_transport==NULL");
        return kConnectFailed;
    }
    LOG_ASSERT_RETURN(m_proxyInfo, kConnectFailed);

    m_destination = aPeer;
    if (!m_destination.GetHostName().empty()) {
        if (const int rv = m_resolver.Resolve(m_destination); RV_FAILED(rv))
            return rv == RV_ERROR_PENDING ? RV_OK : kConnectFailed;
    }
    // This is what a name that did not resolve leaves behind, and a proxy may take it for its own machine.
    if (m_destination.GetIpAddr() == INADDR_ANY)
        return kConnectFailed;

    const std::string host = m_proxyInfo->GetHost();
    CNetAddress proxy(nullptr, m_proxyInfo->GetPort());
    if (RV_FAILED(proxy.SetIpAddrByString(host.c_str())))
        proxy.SetHostName(host);
    return m_connector.Connect(proxy, nullptr);
}

int CSocksProxyConnectorT::CancelConnect() {
    m_resolver.Cancel();
    m_connector.CancelConnect();
    m_transport.Reset();
    m_proxyInfo.Reset();
    m_state = SOCKS_STATE_IDLE;
    m_received.clear();
    return RV_OK;
}

void CSocksProxyConnectorT::OnConnectResult(int aResult, ITransport* aTransport) {
    if (RV_FAILED(aResult)) {
        ReportUnreachable(aResult);
        return;
    }
    m_transport = aTransport;
    int rv = m_transport->OpenWithSink(this);
    if (RV_SUCCEEDED(rv))
        rv = StartNewRequest();
    if (RV_FAILED(rv))
        ReportFailure(rv);
}

void CSocksProxyConnectorT::OnObserve(const char* /*aTopic*/, void* aData) {
    if (!CPeerResolver::Succeeded(aData) || Connect(m_destination, nullptr) == kConnectFailed)
        ReportUnreachable(RV_ERROR_NETWORK_DNS_FAILURE);
}

void CSocksProxyConnectorT::OnReceive(CDataPackage& aData, ITransport* /*aTransport*/) {
    m_received += aData.FlattenPackage();
    SocksReply::Verdict verdict = TakeReply();
    if (verdict == SocksReply::Granted && m_state == SOCKS_STATE_METHOD_SENT)
        verdict = RV_SUCCEEDED(StartNewRequest()) ? TakeReply() : SocksReply::Refused;

    if (verdict == SocksReply::Refused) {
        ReportFailure(RV_ERROR_NETWORK_SOCKET_ERROR);
    } else if (verdict == SocksReply::Granted) {
        std::string earlyData = std::move(m_received);
        const CSmartPointerT<ITransport> transport = m_transport;
        CancelConnect();
        m_upper.OnTunnelOpen(*transport, std::move(earlyData));
    }
}

int CSocksProxyConnectorT::StartNewRequest() {
    std::string request;
    if (m_state == SOCKS_STATE_IDLE && !IsSocks4()) {
        request = MakeSocks5MethodSelection();
        m_state = SOCKS_STATE_METHOD_SENT;
    } else {
        const auto make = IsSocks4() ? MakeSocks4Request : MakeSocks5Request;
        request = make(m_destination.GetIpAddr(), m_destination.GetPort());
        m_state = SOCKS_STATE_REQUEST_SENT;
    }

    CDataPackage package(request);
    const int rv = m_transport->SendData(package);
    if (RV_FAILED(rv)) {
        LOG_TRACE_THIS(LOG_ERROR, "CSocksProxyConnectorT::StartNewRequest, SendData() failed! len="
                                      << request.size() << " rv=" << rv);
    }
    return rv;
}

SocksReply::Verdict CSocksProxyConnectorT::TakeReply() {
    const auto [parse, label] = m_state == SOCKS_STATE_METHOD_SENT
                                    ? std::pair(&ParseSocks5MethodReply, "fail1")
                                : IsSocks4() ? std::pair(&ParseSocks4Reply, "fail2")
                                             : std::pair(&ParseSocks5Reply, "fail3");
    const SocksReply reply = parse(m_received);
    if (reply.verdict == SocksReply::Refused) {
        LOG_TRACE_THIS(LOG_WARN, "CSocksProxyConnectorT::OnReceive, "
                                     << label << ", len=" << m_received.size()
                                     << " buf[0]=" << static_cast<uint8_t>(m_received[0])
                                     << " buf[1]=" << static_cast<uint8_t>(m_received[1]));
    }
    m_received.erase(0, reply.length);
    return reply.verdict;
}
