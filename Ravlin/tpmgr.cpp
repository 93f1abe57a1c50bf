#include "Ravlin/transport/tpmgr.h"

#include "Ravlin/core/callmsg.h"
#include "Ravlin/core/netthreadmgr.h"
#include "Ravlin/core/singleton.h"
#include "Ravlin/proxy/proxymgr.h"
#include "Ravlin/tp/tpacceptor.h"
#include "Ravlin/tp/tpconnector.h"
#include "Ravlin/tp/tptcp.h"
#include "Ravlin/tp/tpudp.h"
#include "Ravlin/transport/acceptimp.h"
#include "Ravlin/transport/connectorimp.h"
#include "Ravlin/transport/detectionconnector.h"
#include "Ravlin/transport/tcpconnector.h"
#include "Ravlin/transport/tcptransport.h"
#include "Ravlin/transport/threadproxyacceptor.h"
#include "Ravlin/transport/threadproxyconnector.h"
#include "Ravlin/transport/udpacceptor.h"
#include "Ravlin/transport/udpconnector.h"
#include "Ravlin/tunnel/proxyconnector.h"

namespace {

// The low bits of a type name the plain connection; any bit above them puts TP on top of it.
constexpr DWORD kPlainTypeMask = 0xFFFF;

bool HasAllBits(DWORD aType, ConnectionType aBits) {
    return (aType & aBits) == aBits;
}

// Gives the object with one reference for the caller.
template <class T>
T* HandOut(T* aObject) {
    aObject->AddReference();
    return aObject;
}

bool IsOnNetworkThread() {
    const CThreadWrapper* thread = CThreadManager::Instance()->GetCurrentThread();
    if (thread && thread->GetType() == CThreadManager::TT_NETWORK)
        return true;
    LOG_ASSERT_FAILED("pThread->GetType()==CThreadManager::TT_NETWORK");
    return false;
}

} // namespace

int CConnectorWrapper::Initialize(DWORD aType) {
    if (m_connector) {
        LOG_ASSERT_FAILED("m_connector==NULL");
        return RV_ERROR_ALREADY_INITIALIZED;
    }

    switch (aType) {
    case CONN_TYPE_TCP:
        m_connector = std::make_unique<CTcpConnector<CConnectorWrapper, CTcpTransport, CTcpSocket>>(*this);
        return RV_OK;
    case CONN_TYPE_UDP:
        m_connector = std::make_unique<CUdpConnector<CConnectorWrapper>>(*this);
        return RV_OK;
    case CONN_TYPE_PROXY:
        m_connector = std::make_unique<CProxyConnectorT>(*this);
        return RV_OK;
    default:
        LOG_TRACE_THIS(LOG_ERROR, "CConnectorWrapper::Initialize, invalid type=" << aType);
        return RV_ERROR_INVALID_ARG;
    }
}

CTPMgr* CTPMgr::Instance() {
    CNetworkThreadManager::Instance();
    return CSingletonT<CTPMgr>::Instance();
}

int CTPMgr::Connect(DWORD aType, IConnector*& aConnector, ThreadStrategy aThreadStrategy) {
    CSmartPointerT<IConnector> inner;
    const int rv = aType <= kPlainTypeMask ? CreateBaseConnector(aType, inner.Receive())
                                           : CreateTPConnector(aType, inner.Receive());
    if (RV_SUCCEEDED(rv))
        aConnector = HandOut(new CThreadProxyConnector(inner.Get(), aThreadStrategy, aType));
    return rv;
}

int CTPMgr::CreateBaseConnector(DWORD aType, IConnector*& aConnector) {
    switch (aType) {
    case CONN_TYPE_TCP:
    case CONN_TYPE_UDP:
    case CONN_TYPE_PROXY: {
        CSmartPointerT<CConnectorWrapper> wrapper(new CConnectorWrapper);
        const int rv = wrapper->Initialize(aType);
        if (RV_SUCCEEDED(rv))
            aConnector = wrapper.Detach();
        return rv;
    }
    case CONN_TYPE_DETECT: {
        CDetectionConnector* detector = HandOut(new CDetectionConnector);
        for (const DWORD type : {CONN_TYPE_PROXY, CONN_TYPE_TCP})
            detector->AddConnector(type, CNetAddress::s_NullNetAddress, CTimeValueWrapper::s_zero);
        aConnector = detector;
        return RV_OK;
    }
    default:
        LOG_TRACE(LOG_ERROR, "CTPMgr::CreateBaseConnector, invalid type=" << aType);
        return RV_ERROR_INVALID_ARG;
    }
}

int CTPMgr::CreateTPConnector(DWORD aType, IConnector*& aConnector) {
    CSmartPointerT<IConnector> plain;
    if (const int rv = CreateBaseConnector(aType & kPlainTypeMask, plain.Receive()); RV_FAILED(rv))
        return rv;

    if (HasAllBits(aType, CONN_TYPE_TCP_TP)) {
        aConnector = HandOut(new CTPConnectorT<CTcpTPClient>(plain.Get()));
    } else if (HasAllBits(aType, CONN_TYPE_UDP_TP)) {
        aConnector = HandOut(new CTPConnectorT<CUdpTPClient>(plain.Get()));
    } else {
        LOG_TRACE(LOG_ERROR, "CTPMgr::CreateTPConnector, can't create the connector, type=" << aType);
        return RV_ERROR_INVALID_ARG;
    }
    return RV_OK;
}

int CTPMgr::Listen(DWORD aType, IAcceptor*& aAcceptor, ThreadStrategy aThreadStrategy,
                   LBStrategy aLBStrategy) {
    LOG_TRACE(LOG_INFO, "CTPMgr::Listen, type=" << aType << ", inThreadStrategy=" << aThreadStrategy
                                                << ", inLBStrategy=" << aLBStrategy);
    CSmartPointerT<IAcceptor> inner;
    const int rv = aType <= kPlainTypeMask ? CreateBaseAcceptor(aType, inner.Receive())
                                           : CreateTPAcceptor(aType, inner.Receive(), aLBStrategy);
    if (RV_SUCCEEDED(rv))
        aAcceptor = HandOut(new CThreadProxyAcceptor(inner.Get(), aType, aThreadStrategy, aLBStrategy));
    return rv;
}

int CTPMgr::CreateBaseAcceptor(DWORD aType, IAcceptor*& aAcceptor) {
    switch (aType) {
    case CONN_TYPE_TCP:
        aAcceptor = HandOut(new CTcpAcceptor);
        return RV_OK;
    case CONN_TYPE_UDP:
        aAcceptor = HandOut(new CUdpAcceptor);
        return RV_OK;
    default:
        LOG_TRACE(LOG_ERROR, "CTPMgr::CreateBaseAcceptor, invalid type=" << aType);
        return RV_ERROR_INVALID_ARG;
    }
}

int CTPMgr::CreateTPAcceptor(DWORD aType, IAcceptor*& aAcceptor, LBStrategy aLBStrategy) {
    CSmartPointerT<IAcceptor> plain;
    if (const int rv = CreateBaseAcceptor(aType & kPlainTypeMask, plain.Receive()); RV_FAILED(rv))
        return rv;

    if (HasAllBits(aType, CONN_TYPE_TCP_TP)) {
        aAcceptor = HandOut(new CTPAcceptorT<CTcpTPServer>(plain.Get(), aLBStrategy));
    } else if (HasAllBits(aType, CONN_TYPE_UDP_TP)) {
        aAcceptor = HandOut(new CTPAcceptorT<CUdpTPServer>(plain.Get(), aLBStrategy));
    } else {
        LOG_TRACE(LOG_ERROR, "CTPMgr::CreateTPAcceptor, invalid type=" << aType);
        return RV_ERROR_INVALID_ARG;
    }
    return RV_OK;
}

int CTPMgr::MConnect(IDetectionConnector*& aConnector) {
    aConnector = HandOut(new CDetectionConnector);
    return RV_OK;
}

int CTPMgr::GetBindThreadId(ITransport& aTransport, DWORD& aThreadId) {
    return aTransport.GetOption(TP_OPT_BIND_THREAD, &aThreadId);
}

int CTPMgr::GetThreadLoad(DWORD aThreadId, DWORD& aLoad) {
    return CNetworkThreadManager::Instance()->GetThreadLoad(aThreadId, aLoad);
}

void CTPMgr::GetThreadOfLeastLoad(DWORD& aThreadId, DWORD* aLoad) {
    const CThreadInfo* info = CNetworkThreadManager::Instance()->GetLeastLoadThread();
    aThreadId = info->thread->GetId();
    if (aLoad)
        *aLoad = info->load;
}

int CTPMgr::Rebind(ITransport& aTransport, DWORD aThreadId, IMsg* aMsg) {
    DWORD boundThreadId = 0;
    const int rv = GetBindThreadId(aTransport, boundThreadId);
    if (RV_SUCCEEDED(rv) && boundThreadId == aThreadId)
        return RV_OK;

    CMsgPtr msg(aMsg);
    if (RV_FAILED(rv)) {
        LOG_TRACE(LOG_ERROR, "CTPMgr::RebindTransportWithThread, GetBindThreadId failed! rv="
                                 << rv << " trpt=" << &aTransport);
        return rv;
    }

    // The transport's own thread would have to do the move.
    if (boundThreadId != 0 && !MayWaitFor(boundThreadId)) {
        LOG_TRACE(LOG_ERROR, "CTPMgr::RebindTransportWithThread, called on another network thread! threadid="
                                 << GetCurrentThreadId() << " trpt=" << &aTransport);
        return RV_ERROR_THREAD_NOT_MATCH;
    }

    LBStrategy strategy = LB_CURRENT_THREAD;
    aTransport.GetOption(TP_OPT_LB_STRATEGY, &strategy);
    if (strategy == LB_GROUP) {
        LOG_TRACE(LOG_ERROR,
                  "CTPMgr::RebindTransportWithThread, LB_GROUP not supported! trpt=" << &aTransport);
        return RV_ERROR_NOT_IMPLEMENTED;
    }

    CThreadWrapper* thread = CThreadManager::Instance()->GetNetworkThread(aThreadId);
    if (!thread) {
        LOG_TRACE(LOG_ERROR,
                  "CTPMgr::RebindTransportWithThread, network thread not found! threadid=" << aThreadId);
        return RV_ERROR_NOT_FOUND;
    }

    CTransportBindParam param(thread, strategy);
    if (msg)
        param.m_messages.push_back(std::move(msg));
    return aTransport.SetOption(TP_OPT_BIND_THREAD, &param);
}

int CTPMgr::GetThreadOfLeastLeadWithGroupID(const CStringWrapper& aGroup, DWORD& aThreadId, DWORD* aLoad) {
    if (!IsOnNetworkThread())
        return RV_ERROR_INVALID_STATE;
    return CNetworkThreadManager::Instance()->GetThreadOfLeastLeadWithGroupID(aGroup, aThreadId, aLoad);
}

int CTPMgr::ResetGroupIDWithThread(const CStringWrapper& aGroup) {
    if (!IsOnNetworkThread())
        return RV_ERROR_INVALID_STATE;
    CNetworkThreadManager::Instance()->ResetGroupIDWithThread(aGroup);
    return RV_OK;
}

int CTPMgr::SetProxyInfo(const CStringWrapper& aHost, WORD aPort, const CStringWrapper& aUser,
                         const CStringWrapper& aPassword) {
    return CSingletonT<CProxyManager>::Instance()->SetApplicationProxy(aHost, aPort, aUser, aPassword);
}

int CTPMgr::GetLocalIPList(std::vector<CStringWrapper>& aAddresses) {
    char name[256];
    const hostent* host = gethostname(name, sizeof(name)) == 0 ? gethostbyname(name) : nullptr;
    if (!host)
        return RV_ERROR_FAILURE;
    for (char** address = host->h_addr_list; *address; ++address)
        aAddresses.push_back(CNetAddress::IpAddr4BytesToString(reinterpret_cast<in_addr*>(*address)->s_addr));
    return RV_OK;
}
