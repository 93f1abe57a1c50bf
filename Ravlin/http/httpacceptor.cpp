#include "Ravlin/http/httpacceptor.h"

#include "Ravlin/http/httpsvr.h"
#include "Ravlin/transport/tpmgr.h"
#include "Tesmor/log.h"

#include <utility>

CHttpAcceptor::~CHttpAcceptor() {
    StopListen(RV_OK);
}

int CHttpAcceptor::StartListen(IHttpAcceptorSink* inSink, const CNetAddress& aLocal) {
    LOG_ASSERT_RETURN(inSink, RV_ERROR_INVALID_ARG);
    StopListen(RV_OK);
    m_acceptorSink = inSink;

    int rv = CTPMgr::Instance()->Listen(CONN_TYPE_TCP, m_listenAcceptor.Receive(), m_threadStrategy,
                                        LB_LEAST_LOAD);
    if (rv == RV_OK)
        rv = m_listenAcceptor->StartListen(this, aLocal);
    if (rv != RV_OK)
        StopListen(rv);
    return rv;
}

int CHttpAcceptor::StopListen(int aReason) {
    m_acceptorSink = nullptr;
    const CSmartPointerT<IAcceptor> acceptor = std::move(m_listenAcceptor);
    return acceptor ? acceptor->StopListen(aReason) : RV_OK;
}

void CHttpAcceptor::OnConnectIndication(int aResult, ITransport* aTransport,
                                        IAcceptorConnectorId* /*aSource*/) {
    IHttpAcceptorSink* sink = m_acceptorSink;
    if (aResult != RV_OK || !sink)
        return;
    const CSmartPointerT<IHttpServer> server(new CHttpServer(*aTransport));
    sink->OnAccept(server.Get());
}
