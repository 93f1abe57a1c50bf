#include "Ravlin/http/httpbase.h"

#include "Ravlin/core/singleton.h"
#include "Ravlin/message/httputil.h"
#include "Ravlin/transport/gracefulclose.h"
#include "Tesmor/log.h"

#include <utility>

namespace {

HttpAtom ResolveHeaderName(const std::string& aName) {
    const HttpAtom atom = CSingletonT<CHttpAtomList>::Instance()->ResolveAtom(aName, true);
    if (!atom)
        LOG_ASSERT_FAILED("atHead.get()");
    return atom;
}

} // namespace

void CHttpBase::OnReceive(CDataPackage& aData, ITransport* /*aTransport*/) {
    // A transport that was handed over calls here until its new owner opens it.
    if (!m_transport)
        return;
    const int rv = ParserHttpProtocol_t(aData);
    if (rv != RV_OK && rv != RV_ERROR_PARTIAL_DATA)
        CloseAndReport(rv);
}

void CHttpBase::OnSend(ITransport* /*aTransport*/) {
    if (!m_pendingData.Get() || !m_transport)
        return;

    // A transport that fails here reports that itself.
    const int rv = m_transport->SendData(*m_pendingData.Get());
    if (rv == RV_OK)
        m_pendingData.Take();
    else
        m_pendingData.DropConsumed();
    LOG_TRACE_THIS(LOG_INFO, "CHttpBase::OnSend, rv=" << rv << ", leave len=" << m_pendingData.GetLength());

    if (m_bBlocked && !IsPendingFull()) {
        m_bBlocked = false;
        m_sink->OnSend(m_self);
    }
}

void CHttpBase::OnDisconnect(int aReason, ITransport* /*aTransport*/) {
    CloseAndReport(aReason);
}

int CHttpBase::Disconnect_i(int aReason) {
    m_sink = nullptr;
    return CloseTransport(aReason);
}

void CHttpBase::CloseAndReport(int aReason) {
    ITransportSink* sink = m_sink;
    Disconnect_i(aReason);
    if (sink)
        sink->OnDisconnect(aReason, m_self);
}

int CHttpBase::CloseTransport(int aReason) {
    const CSmartPointerT<ITransport> transport = std::move(m_transport);
    CPackagePtr unsent = m_pendingData.Take();
    m_bBlocked = false;
    if (!transport)
        return RV_OK;
    return aReason == RV_OK ? DisconnectAfterSending(*transport, std::move(unsent))
                            : transport->Disconnect(aReason);
}

bool CHttpBase::Deliver(CDataPackage& aData) {
    const CSmartPointerT<ITransport> connection = m_transport;
    {
        // This reference outlasts a message loop in the sink. If it is the last one, its release closes.
        const CSmartPointerT<ITransport> self(m_self);
        m_sink->OnReceive(aData, m_self);
    }
    return connection && m_transport == connection.Get();
}

int CHttpBase::SendHeadAndBody(CHttpHeaderMgr& aHead, CDataPackage& aBody, bool aEmptyHasLength) {
    if (!m_bNoAutoContentLength) {
        const DWORD length = aBody.GetPackageLength();
        aHead.SetOrAddHeader(CHttpAtomList::kContentLength,
                             length > 0 || aEmptyHasLength ? std::to_string(length) : "");
    }
    std::string head;
    aHead.Flatten(head);
    head.append(kHttpLineEnd);

    CDataPackage message(head);
    message.Append(&aBody);
    const int rv = SendData_i(message);
    if (rv == RV_OK && m_bMultiSend)
        m_bSendHead = false;
    return rv;
}

int CHttpBase::SendMoreBody(CDataPackage& aBody) {
    return aBody.GetPackageLength() > 0 ? SendData_i(aBody) : RV_ERROR_INVALID_ARG;
}

int CHttpBase::SetOption_i(DWORD aCode, void* aArg) {
    switch (aCode) {
    case HTTP_OPT_NO_AUTO_CONTENT_LENGTH:
        m_bNoAutoContentLength = *static_cast<int*>(aArg);
        return RV_OK;
    case HTTP_OPT_MULTI_SEND:
        m_bMultiSend = *static_cast<int*>(aArg);
        m_bSendHead = true;
        return RV_OK;
    case TP_OPT_TRANSPORT_SNDBUF:
        m_maxPending = *static_cast<DWORD*>(aArg);
        return RV_OK;
    default:
        return m_transport ? m_transport->SetOption(aCode, aArg) : RV_ERROR_NULL_POINTER;
    }
}

int CHttpBase::GetOption_i(DWORD aCode, void* aArg) {
    switch (aCode) {
    case HTTP_OPT_NO_AUTO_CONTENT_LENGTH:
        *static_cast<int*>(aArg) = m_bNoAutoContentLength;
        return RV_OK;
    case HTTP_OPT_MULTI_SEND:
        *static_cast<int*>(aArg) = m_bMultiSend;
        return RV_OK;
    case TP_OPT_TRANSPORT_TYPE:
        *static_cast<DWORD*>(aArg) = CONN_TYPE_HTTP;
        return RV_OK;
    case TP_OPT_TRANSPORT_SNDBUF:
        *static_cast<DWORD*>(aArg) = m_maxPending;
        return RV_OK;
    default:
        return m_transport ? m_transport->GetOption(aCode, aArg) : RV_ERROR_NULL_POINTER;
    }
}

int CHttpBase::SetHeaderByName(CHttpHeaderMgr& aHead, const std::string& aName, const std::string& aValue) {
    if (HasLineBreak(aName) || HasLineBreak(aValue))
        return RV_ERROR_INVALID_ARG;
    const HttpAtom atom = ResolveHeaderName(aName);
    if (!atom)
        return RV_ERROR_NOT_FOUND;
    aHead.SetOrAddHeader(atom, aValue);
    return RV_OK;
}

int CHttpBase::GetHeaderByName(const CHttpHeaderMgr& aHead, const std::string& aName, std::string& aValue) {
    const HttpAtom atom = ResolveHeaderName(aName);
    if (!atom)
        return RV_ERROR_NOT_FOUND;
    return aHead.GetHeader(atom, aValue) ? RV_OK : RV_ERROR_FAILURE;
}

int CHttpBase::GetRequestMethod_i(std::string& aMethod) const {
    const HttpAtom method = m_request.GetMethod();
    aMethod = method ? method : "";
    return method ? RV_OK : RV_ERROR_FAILURE;
}

void CHttpBase::OnReferenceDestroy() {
    Disconnect_i(RV_OK);
    CReferenceControlTimerDeleteT::OnReferenceDestroy();
}

int CHttpBase::SendData_i(CDataPackage& aData) {
    LOG_ASSERT_RETURN(m_transport, RV_ERROR_NOT_INITIALIZED);
    if (m_bBlocked || IsPendingFull()) {
        m_bBlocked = true;
        return RV_ERROR_PARTIAL_DATA;
    }
    if (m_pendingData.Get())
        return m_pendingData.Append(aData);

    const int rv = m_transport->SendData(aData);
    if (rv != RV_ERROR_PARTIAL_DATA)
        return rv;
    LOG_TRACE_THIS(LOG_INFO, "CHttpBase::SendData_i, part data, len=" << aData.GetPackageLength());
    return m_pendingData.Append(aData);
}
