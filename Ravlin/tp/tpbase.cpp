#include "Ravlin/tp/tpbase.h"

#include "Ravlin/core/callmsg.h"
#include "Ravlin/transport/bindparam.h"
#include "Ravlin/transport/gracefulclose.h"
#include "Tesmor/log.h"

#include <utility>

namespace {

constexpr uint32_t kMaxSilenceMs = 60000;
constexpr WORD kMaxKeepAliveSeconds = 65;

template <class Value>
int Answer(void* aArg, const Value& aValue) {
    *static_cast<Value*>(aArg) = aValue;
    return RV_OK;
}

} // namespace

// Sets a connection going again on the thread that it has moved to.
class CTPScheduleTimerMsg final : public IMsg {
public:
    explicit CTPScheduleTimerMsg(CTPBase* aConnection) : m_conn(aConnection) {}

    int OnMsgHandled() override {
        LOG_TRACE_THIS(LOG_INFO, "CTPScheduleTimerMsg::OnMsgHandled,m_conn" << m_conn.Get());
        if (m_conn->m_status != CTPBase::kOpen)
            return RV_ERROR_INVALID_STATE;
        // A move from inside OnReceive leaves PDUs behind. They follow the other messages of the move.
        PostCall(m_conn->m_thread, [connection = m_conn] { connection->HandleBufferedPdus(); });
        return m_conn->StartPeriodicTimer();
    }

private:
    const CSmartPointerT<CTPBase> m_conn;
};

CTPBase::CTPBase(const char* aClassName, CThreadWrapper* aThread, std::string aConnectString, bool aIsServer)
    : m_className(aClassName),
      m_isServer(aIsServer),
      m_connectString(std::move(aConnectString)),
      m_thread(aThread) {}

DWORD CTPBase::AddReference() {
    return CReferenceControlT::AddReference();
}

DWORD CTPBase::ReleaseReference() {
    // The thread that a connection has left may hold its last reference, but cannot close it any more.
    if (!IsOnOwnThread()) {
        const DWORD left = CountReferences() - 1;
        if (PostCall(m_thread, [this] { ReleaseReference(); }) == RV_OK)
            return left;
    }
    return CReferenceControlT::ReleaseReference();
}

DWORD CTPBase::CountReferences() {
    CReferenceControlT::AddReference();
    return CReferenceControlT::ReleaseReference();
}

void CTPBase::OnReferenceDestroy() {
    // Not left to the destructor: until then data could still reach a sink that is gone.
    ResetTransport();
    CReferenceControlTimerDeleteT::OnReferenceDestroy();
}

bool CTPBase::IsOnOwnThread() const {
    return m_thread.load()->IsCurrent();
}

int CTPBase::OpenWithSink(ITransportSink* aSink) {
    m_sink = aSink;
    return RV_OK;
}

bool CTPBase::Attach(ITransport* aLower) {
    m_lower = aLower;
    m_status = kHandshaking;
    if (m_lower->OpenWithSink(this) != RV_OK)
        return false;
    OnAttached();
    return true;
}

int CTPBase::SetOption(DWORD aCommand, void* aArg) {
    LOG_ASSERT_RETURN(aArg, RV_ERROR_INVALID_ARG);
    switch (aCommand) {
    case TP_OPT_BIND_THREAD:
        return BindThread(*static_cast<CTransportBindParam*>(aArg));
    case TP_OPT_KEEPALIVE_INTERVAL:
        return SetKeepAliveInterval(*static_cast<WORD*>(aArg));
    case TP_OPT_LOSS_PROBE:
        m_probing = *static_cast<int*>(aArg) != 0;
        return RV_OK;
    default:
        return m_lower ? m_lower->SetOption(aCommand, aArg) : RV_ERROR_NOT_AVAILABLE;
    }
}

int CTPBase::GetOption(DWORD aCommand, void* aArg) {
    LOG_ASSERT_RETURN(aArg, RV_ERROR_INVALID_ARG);
    switch (aCommand) {
    case TP_OPT_TRANSPORT_TYPE:
        return Answer<DWORD>(aArg, m_type);
    case TP_OPT_KEEPALIVE_INTERVAL:
        return Answer<WORD>(aArg, m_keepAliveSeconds);
    case TP_OPT_LB_STRATEGY:
        return Answer<int>(aArg, m_strategy);
    case TP_OPT_TRANSPORT_CONNECT_STRING:
        return Answer<std::string>(aArg, m_connectString);
    case TP_OPT_RTT:
        return Answer<DWORD>(aArg, m_meter.GetRtt());
    case TP_OPT_RESERVED_1025:
        return RV_ERROR_NOT_IMPLEMENTED;
    case TP_OPT_LOSS_RATE:
        return m_probing ? Answer<DWORD>(aArg, m_meter.GetLossRate()) : RV_ERROR_INVALID_STATE;
    case TP_OPT_LOSS_RATE_INTERVAL:
        return m_probing ? Answer<DWORD>(aArg, m_meter.GetIntervalLossRate()) : RV_ERROR_INVALID_STATE;
    default:
        return m_lower ? m_lower->GetOption(aCommand, aArg) : RV_ERROR_NOT_AVAILABLE;
    }
}

int CTPBase::SetKeepAliveInterval(WORD aSeconds) {
    LOG_ASSERT_RETURN(aSeconds > 0 && aSeconds <= kMaxKeepAliveSeconds, RV_ERROR_INVALID_ARG);
    LOG_TRACE_THIS(LOG_INFO, "CTPBase::SetOption, new keepalive interval=" << aSeconds);
    m_keepAliveSeconds = aSeconds;
    if (m_status == kHandshaking)
        StartPeriodicTimer();
    return RV_OK;
}

int CTPBase::BindThread(CTransportBindParam& aParam) {
    if (m_status != kOpen) {
        LOG_TRACE_THIS(LOG_WARN, "CTPBase::SetOption, status is not OK! status=" << m_status);
        return RV_ERROR_INVALID_STATE;
    }
    LOG_ASSERT_RETURN(aParam.m_thread, RV_ERROR_INVALID_ARG);
    CThreadWrapper* const oldThread = m_thread;
    if (aParam.m_thread == oldThread)
        return m_lower->SetOption(TP_OPT_BIND_THREAD, &aParam);

    m_timer.Reset();
    aParam.m_messages.emplace_back(new CTPScheduleTimerMsg(this));
    m_thread = aParam.m_thread;
    // The new thread may close the connection before the call has returned.
    const CSmartPointerT<ITransport> lower = m_lower;
    const int rv = lower->SetOption(TP_OPT_BIND_THREAD, &aParam);
    if (rv != RV_OK) {
        m_thread = oldThread;
        StartPeriodicTimer();
    }
    return rv;
}

int CTPBase::SendData(CDataPackage& aData) {
    if (m_status != kOpen)
        return RV_ERROR_NOT_AVAILABLE;
    const DWORD length = aData.GetPackageLength();
    if (length == 0)
        return RV_OK;
    if (length > kMaxMessageLength)
        return RV_ERROR_INVALID_ARG;
    if (const int rv = FlushPending(); rv != RV_OK)
        return rv;

    m_pending = CTPPduData(CPackagePtr(aData.DuplicatePackage())).Encode();
    if (!m_pending)
        return RV_ERROR_OUT_OF_MEMORY;
    aData.AdvancePackageReadPtr(length);
    FlushPending();
    return RV_OK;
}

int CTPBase::SendDataByUDP(CDataPackage& /*aData*/, int /*aMode*/, int /*aReserved*/) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

// Even the shortest PDU goes through the pending bytes: a stream that took only half of it must get the rest.
int CTPBase::SendPdu(CPackagePtr aPdu) {
    if (!aPdu)
        return RV_ERROR_OUT_OF_MEMORY;
    if (m_pending)
        m_pending->Append(aPdu.release());
    else
        m_pending = std::move(aPdu);
    return FlushPending();
}

int CTPBase::FlushPending() {
    if (!m_pending)
        return RV_OK;
    const DWORD offered = m_pending->GetPackageLength();
    const int rv = m_lower->SendData(*m_pending);
    m_pending.reset(rv == RV_OK ? nullptr : m_pending.release()->ReclaimGarbage());
    m_meter.CountSent(offered - (m_pending ? m_pending->GetPackageLength() : 0));
    m_meter.NoteSendTime(GetTickCount());
    return rv;
}

void CTPBase::OnSend(ITransport* /*aTransport*/) {
    FlushPending();
    if (m_sink)
        m_sink->OnSend(this);
}

int CTPBase::SendKeepAlive() {
    return m_status == kOpen && !m_pending ? SendPdu(EncodeKeepAlive()) : RV_ERROR_INVALID_STATE;
}

int CTPBase::SendRTTRequest() {
    return m_status == kOpen && !m_pending ? SendPdu(EncodeRtt(TP_PDU_RTT_REQ, GetTickCount()))
                                           : RV_ERROR_INVALID_STATE;
}

int CTPBase::SendLossProbe() {
    if (m_status != kOpen)
        return RV_ERROR_INVALID_STATE;
    SendPdu(EncodeLossProbe(TP_PDU_LOSS_PROBE, GetTickCount(), m_meter.GetSendTotal()));
    return RV_OK;
}

int CTPBase::SendDisconnect(int aReason) {
    if (m_status != kOpen)
        return RV_ERROR_INVALID_STATE;
    SendPdu(EncodeDisconn(aReason));
    return RV_OK;
}

void CTPBase::OnReceive(CDataPackage& aData, ITransport* aTransport) {
    m_meter.CountReceived(aData.GetPackageLength(), GetTickCount());
    if (m_framer.Append(aData))
        HandleBufferedPdus();
    else
        OnDisconnect(RV_ERROR_OUT_OF_MEMORY, aTransport);
}

void CTPBase::HandleBufferedPdus() {
    const CSmartPointerT<CTPBase> self(this);
    while (IsOnOwnThread() && m_status != kClosed) {
        TPPdu pdu;
        switch (m_framer.Next(GetAllowedPdus(), pdu)) {
        case CTPStreamFramer::Result::kNeedMore:
            return;
        case CTPStreamFramer::Result::kInvalidType:
            LOG_TRACE_THIS(LOG_ERROR, "CTPBase::OnReceive, invalid pdu type=" << int{pdu.type});
            OnDisconnect(RV_ERROR_NOT_AVAILABLE, m_lower.Get());
            return;
        case CTPStreamFramer::Result::kRefused:
            RefusePdu(pdu);
            return;
        case CTPStreamFramer::Result::kPdu:
            break;
        }
        // What follows the request waits for the next arrival: the connection may have no sink yet.
        const bool opensServer = pdu.type == TP_PDU_CONN_REQ && m_status == kHandshaking;
        HandlePdu(pdu);
        if (opensServer)
            return;
    }
}

CTPPduSet CTPBase::GetAllowedPdus() const {
    const CTPPduSet control = {m_isServer ? TP_PDU_CONN_REQ : TP_PDU_CONN_RESP,
                               TP_PDU_DISCONN,
                               TP_PDU_KEEPALIVE,
                               TP_PDU_RTT_REQ,
                               TP_PDU_RTT_RESP,
                               TP_PDU_LOSS_PROBE,
                               TP_PDU_LOSS_PROBE_RESP};
    return m_status == kOpen ? control | CTPPduSet{TP_PDU_DATA, TP_PDU_DATA_LONG} : control;
}

void CTPBase::HandlePdu(const TPPdu& aPdu) {
    switch (aPdu.type) {
    case TP_PDU_CONN_REQ:
        OnRecvConnReq(aPdu);
        break;
    case TP_PDU_CONN_RESP:
        OnRecvConnResp();
        break;
    case TP_PDU_DISCONN:
        OnRecvDisconn(static_cast<int>(aPdu.reason));
        break;
    case TP_PDU_KEEPALIVE:
        OnRecvKeepAlive();
        break;
    case TP_PDU_DATA:
    case TP_PDU_DATA_LONG:
        if (!m_sink) {
            LOG_TRACE_THIS(LOG_WARN, GetReceiverName()
                                         << "::OnReceive, can't get the sink,discard data, len ="
                                         << aPdu.length);
        } else if (aPdu.payload) {
            m_sink->OnReceive(*aPdu.payload, this);
        }
        break;
    case TP_PDU_RTT_REQ:
    case TP_PDU_RTT_RESP:
        OnRecvRTT(aPdu);
        break;
    case TP_PDU_LOSS_PROBE:
    case TP_PDU_LOSS_PROBE_RESP:
        OnRecvLossProbe(aPdu);
        break;
    default:
        RefusePdu(aPdu);
        break;
    }
}

void CTPBase::RefusePdu(const TPPdu& aPdu) {
    CNetAddress peer;
    m_lower->GetOption(TP_OPT_TRANSPORT_PEER_ADDR, &peer);
    LOG_TRACE_THIS(LOG_ERROR, GetReceiverName()
                                  << "::OnReceive(), Invalid PDU type, byType=" << int{aPdu.type}
                                  << " status=" << m_status << " dwDataLen=" << aPdu.length
                                  << " peer addr=" << peer.GetHostPortString());
    OnDisconnect(RV_ERROR_NOT_AVAILABLE, m_lower.Get());
}

void CTPBase::OnRecvDisconn(int aReason) {
    LOG_TRACE_THIS(LOG_INFO, "CTPBase::OnRecvDisconn, reason=" << aReason);
    OnDisconnect(aReason, m_lower.Get());
}

void CTPBase::OnRecvRTT(const TPPdu& aPdu) {
    if (aPdu.type == TP_PDU_RTT_REQ)
        SendPdu(EncodeRtt(TP_PDU_RTT_RESP, aPdu.tick));
    else if (m_meter.OfferRttSample(GetTickCount() - aPdu.tick))
        LOG_TRACE_THIS(LOG_INFO, "CTPBase::OnRecvRTT, dwCurrentRTT=" << m_meter.GetRtt());
}

void CTPBase::OnRecvLossProbe(const TPPdu& aPdu) {
    if (aPdu.type == TP_PDU_LOSS_PROBE) {
        SendPdu(EncodeLossProbe(TP_PDU_LOSS_PROBE_RESP, aPdu.tick, m_meter.GetReceiveTotal()));
    } else {
        const CTPMeter::ProbeSample sample = m_meter.MeasureProbe(GetTickCount() - aPdu.tick, aPdu.total);
        m_meter.CloseInterval(sample, sample.IsTimely());
    }
}

int CTPBase::StartPeriodicTimer() {
    return m_timer.Schedule(this, CTimeValueWrapper(m_keepAliveSeconds), 0);
}

void CTPBase::OnTimer(CTimerWrapper* /*aTimer*/) {
    if (m_status != kOpen) {
        OnHandshakeTimer();
        return;
    }
    const uint32_t now = GetTickCount();
    SendUpkeep(now);
    DropIfSilent(now);
}

void CTPBase::SendUpkeep(uint32_t aNow) {
    const uint32_t lastTraffic = m_meter.GetLastSendTime();
    const bool idle = m_meter.GetTimeSinceSend(aNow) >= m_keepAliveSeconds * 1000u;
    if (m_probing && m_meter.HasSentSinceProbe()) {
        SendLossProbe();
        // A busy connection is never idle, but its path changes all the same.
        if (std::exchange(m_probedWithoutRtt, true)) {
            SendRTTRequest();
            m_probedWithoutRtt = false;
        }
    } else if (m_probing && idle) {
        if (IsUdp() && !m_isServer)
            m_meter.ResetIntervalLossRate();
        SendRTTRequest();
        m_probedWithoutRtt = false;
    } else if (idle) {
        SendKeepAlive();
    }
    // Upkeep is not traffic. If it were, a tick that came a little late would silence the next one.
    m_meter.NoteSendTime(lastTraffic);
}

void CTPBase::DropIfSilent(uint32_t aNow) {
    const uint32_t silence = m_meter.GetTimeSinceReceive(aNow);
    if (silence < kMaxSilenceMs)
        return;
    if (m_isServer || !IsUdp())
        LOG_TRACE_THIS(LOG_INFO, m_className << "::OnTimer(), dwCurrent - m_dwLastRecvTime = " << silence);
    if (IsUdp())
        SendDisconnect(RV_ERROR_TIMEOUT);
    End(RV_ERROR_NETWORK_CONNECT_ERROR, RV_ERROR_NETWORK_CONNECT_ERROR);
}

int CTPBase::Disconnect(int aReason) {
    LOG_TRACE_THIS(LOG_INFO, "CTPBase::Disconnect(), aReason = " << aReason << "m_status =" << m_status);
    SendDisconnect(aReason);
    return Close(aReason);
}

void CTPBase::ResetTransport() {
    Close(RV_OK);
    m_lower.Reset();
}

int CTPBase::Close(int aReason) {
    m_status = kClosed;
    m_sink = nullptr;
    m_timer.Cancel();
    m_framer.Clear();

    int rv = RV_OK;
    if (CPackagePtr unsent = std::move(m_pending); unsent && aReason == RV_OK) {
        rv = DisconnectAfterSending(*m_lower, std::move(unsent));
        // Out of reach, so that a repeated close cannot cut the bytes off.
        m_lower.Reset();
    } else if (m_lower) {
        rv = m_lower->Disconnect(aReason);
    }
    OnClosed();
    return rv;
}

void CTPBase::End(int aLowerReason, int aReason) {
    const Status status = m_status;
    ITransportSink* const sink = m_sink;
    m_pending.reset();
    Close(aLowerReason);
    if (status == kHandshaking)
        OnHandshakeFailed();
    else if (status == kOpen && sink)
        sink->OnDisconnect(aReason, this);
}
