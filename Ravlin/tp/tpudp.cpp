#include "Ravlin/tp/tpudp.h"

#include "Tesmor/log.h"

#include <utility>

namespace {

constexpr int kMaxConnectRequests = 51;
constexpr CTimeValueWrapper kConnectRequestInterval = CTimeValueWrapper::FromMsec(100);

// Nothing acknowledges a disconnect, so it is sent often enough to survive some loss.
constexpr int kDisconnectCopies = 5;
// A round-trip request goes again after this while it is unanswered, at most so many times in all.
constexpr CTimeValueWrapper kRoundTripRequestInterval = CTimeValueWrapper::FromMsec(100);
constexpr int kMaxRoundTripRequests = 10;

// A peer may send a message of a few megabytes whole, at once. The socket holds that much until it is read,
// lest a burst that comes faster than this thread reads be lost to the socket rather than to the path.
constexpr int kReceiveBufferBytes = 4 << 20;

// An answer to a probe that took no longer is trusted, whatever the round-trip time is believed to be.
constexpr uint32_t kPromptProbeMs = 100;

constexpr CTPPduSet kAckPdus = {TP_PDU_ACK, TP_PDU_NAK};
constexpr CTPPduSet kSequencedPdus = {TP_PDU_RDATA, TP_PDU_RDATA_FIRST, TP_PDU_RLOSS_PROBE,
                                      TP_PDU_RLOSS_PROBE_RESP};
constexpr CTPPduSet kTrafficPdus = kAckPdus | kSequencedPdus | CTPPduSet{TP_PDU_DATA, TP_PDU_DATA_LONG};

void KeepRunning(CTimerWrapper& aTimer, CTimerWrapperSink* aSink, const CTimeValueWrapper& aInterval) {
    if (!aTimer.IsScheduled())
        aTimer.Schedule(aSink, aInterval, 0);
}

} // namespace

CTPUdpBase::CTPUdpBase(const char* aClassName, CThreadWrapper* aThread, std::string aConnectString,
                       bool aIsServer)
    : CTPBase(aClassName, aThread, std::move(aConnectString), aIsServer) {
    LOG_TRACE_THIS(LOG_INFO, "CTPUdpBase::CTPUdpBase");
    m_type = CONN_TYPE_UDP_TP;
    m_probing = true;
}

CTPUdpBase::~CTPUdpBase() {
    LOG_TRACE_THIS(LOG_INFO, "CTPUdpBase::~CTPUdpBase");
}

int CTPUdpBase::SendData(CDataPackage& aData) {
    const DWORD dwLen = aData.GetPackageLength();
    if (m_status != kOpen || dwLen == 0)
        return RV_ERROR_INVALID_STATE;
    LOG_ASSERT_RETURN(dwLen < MAX_UDP_PACAKGE, RV_ERROR_INVALID_ARG);
    CPackagePtr pdu = CTPPduData(CPackagePtr(aData.DuplicatePackage())).Encode();
    if (!pdu)
        return RV_ERROR_OUT_OF_MEMORY;
    aData.AdvancePackageReadPtr(dwLen);
    return SendPdu(std::move(pdu));
}

int CTPUdpBase::SendDataByUDP(CDataPackage& aData, int aMode, int /*aReserved*/) {
    switch (aMode) {
    case UDP_SEND_UNRELIABLE:
        return SendData(aData);
    case UDP_SEND_RELIABLE:
        return SendDataReliable(aData);
    default:
        LOG_ASSERT_FAILED("FALSE");
        return RV_ERROR_NOT_IMPLEMENTED;
    }
}

int CTPUdpBase::SendDataReliable(CDataPackage& aData) {
    if (m_status != kOpen)
        return RV_ERROR_INVALID_STATE;
    if (aData.GetPackageLength() > kMaxMessageLength)
        return RV_ERROR_INVALID_ARG;
    if (!m_sendBuffer.HasRoom()) {
        m_blocked = true;
        return RV_ERROR_PARTIAL_DATA;
    }
    const DWORD length = aData.GetPackageLength();
    if (length == 0)
        return RV_OK;

    std::vector<CPackagePtr> pdus = EncodeReliableMessage(aData, m_nextSequence);
    if (pdus.empty())
        return RV_ERROR_OUT_OF_MEMORY;
    aData.AdvancePackageReadPtr(length);
    for (CPackagePtr& pdu : pdus)
        SendSequenced(std::move(pdu));
    return RV_OK;
}

void CTPUdpBase::SendSequenced(CPackagePtr aPdu) {
    m_sendBuffer.Add(std::move(aPdu), m_nextSequence++, GetTickCount());
    WatchResends();
}

void CTPUdpBase::WatchResends() {
    const uint32_t wait = m_sendBuffer.GetWait(GetTickCount());
    if (m_status == kClosed || wait == CUdpSendBuffer::kNothingDue)
        m_resendTimer.Cancel();
    else
        m_resendTimer.Schedule(this, CTimeValueWrapper::FromMsec(wait), 1);
}

int CTPUdpBase::SendPdu(CPackagePtr aPdu) {
    return aPdu ? SendDatagram(*aPdu) : RV_ERROR_OUT_OF_MEMORY;
}

int CTPUdpBase::SendDatagram(CDataPackage& aPdu) {
    if (m_status == kClosed)
        return RV_ERROR_INVALID_STATE;
    m_meter.CountSent(aPdu.GetPackageLength());
    m_meter.NoteSendTime(GetTickCount());
    return m_lower->SendData(aPdu);
}

int CTPUdpBase::SendDisconnect(int aReason) {
    if (m_status == kClosed)
        return RV_ERROR_INVALID_STATE;
    for (int copy = 0; copy < kDisconnectCopies; ++copy)
        SendPdu(EncodeDisconn(aReason));
    return RV_OK;
}

void CTPUdpBase::OnReceive(CDataPackage& aData, ITransport* /*aTransport*/) {
    const CSmartPointerT<CTPBase> self(this);
    m_meter.CountReceived(aData.GetPackageLength(), GetTickCount());
    if (const CPackagePtr leftover = std::move(m_leftover))
        HandleDatagram(*leftover);
    HandleDatagram(aData);
}

void CTPUdpBase::HandleDatagram(CDataPackage& aDatagram) {
    while (m_status != kClosed && aDatagram.GetPackageLength() > 0) {
        TPPdu pdu;
        if (!TakeDatagramPdu(aDatagram, pdu)) {
            RefusePdu(pdu);
            return;
        }
        const bool endsPass = pdu.type == TP_PDU_CONN_REQ;
        HandleDatagramPdu(std::move(pdu));
        if (endsPass) {
            if (aDatagram.GetPackageLength() > 0)
                m_leftover.reset(aDatagram.DuplicatePackage());
            return;
        }
    }
}

void CTPUdpBase::HandleDatagramPdu(TPPdu aPdu) {
    const bool open = m_status == kOpen;
    if (open && kAckPdus.Contains(aPdu.type)) {
        OnRecvAck(aPdu);
    } else if (open && kSequencedPdus.Contains(aPdu.type)) {
        OnRecvSequenced(std::move(aPdu));
    } else if (GetAllowedPdus().Contains(aPdu.type)) {
        HandlePdu(aPdu);
    } else if (m_isServer || !kTrafficPdus.Contains(aPdu.type)) {
        RefusePdu(aPdu);
    } else if (kSequencedPdus.Contains(aPdu.type)) {
        // A client lets traffic pass: the server is open, and only its response was lost or overtaken. What
        // is to come reliably is asked for again once open.
        m_recvBuffer.NoteDropped(aPdu.sequence);
    }
}

void CTPUdpBase::OnRecvAck(const TPPdu& aPdu) {
    const bool hasRoom = m_sendBuffer.Ack(aPdu, GetTickCount());
    WatchResends();
    if (hasRoom && std::exchange(m_blocked, false) && m_sink)
        m_sink->OnSend(this);
}

void CTPUdpBase::OnRecvSequenced(TPPdu aPdu) {
    KeepRunning(m_ackTimer, this, CTimeValueWrapper::FromMsec(CUdpRecvBuffer::kTimerIntervalMs));
    if (const int rv = m_recvBuffer.RecvData(std::move(aPdu), GetTickCount()); rv != RV_OK)
        OnDisconnect(rv, m_lower.Get());
    else
        WatchAnswers();
}

void CTPUdpBase::AnswerLate() {
    m_recvBuffer.AnswerLate(GetTickCount());
    WatchAnswers();
}

void CTPUdpBase::WatchAnswers() {
    if (m_status != kClosed && m_recvBuffer.IsAnswerDue() && !m_answerTimer.IsScheduled())
        m_answerTimer.Schedule(this, CTimeValueWrapper::FromMsec(m_recvBuffer.GetNakDelay()), 1);
}

void CTPUdpBase::OnReliableMessage(CDataPackage& aMessage) {
    if (m_sink)
        m_sink->OnReceive(aMessage, this);
}

void CTPUdpBase::OnRecvDisconn(int aReason) {
    LOG_TRACE_THIS(LOG_INFO, "CTPUdpBase::OnRecvDisconn(), Normal disconnect, aReason = " << aReason);
    End(RV_OK, aReason);
}

void CTPUdpBase::AskRoundTrip() {
    if (m_roundTripAnswered || SendRTTRequest() != RV_OK || ++m_unansweredRoundTrips >= kMaxRoundTripRequests)
        return;
    m_roundTripTimer.Schedule(this, kRoundTripRequestInterval, 1);
}

void CTPUdpBase::OnRecvRTT(const TPPdu& aPdu) {
    if (aPdu.type == TP_PDU_RTT_RESP && !std::exchange(m_roundTripAnswered, true))
        m_roundTripTimer.Cancel();
    const uint32_t oldRtt = m_meter.GetRtt();
    CTPBase::OnRecvRTT(aPdu);
    if (m_meter.GetRtt() != oldRtt) {
        m_recvBuffer.SetNakDelay(m_meter.GetRtt());
        m_sendBuffer.SetRoundTrip(m_meter.GetRtt());
    }
}

void CTPUdpBase::OnRecvRTT2(const TPPdu& aPdu) {
    // The receive buffer goes on delivering after the sink has disconnected.
    if (m_status == kClosed)
        return;

    if (aPdu.type == TP_PDU_LOSS_PROBE) {
        CTPBase::OnRecvLossProbe(aPdu);
    } else if (aPdu.type == TP_PDU_RLOSS_PROBE) {
        if (CPackagePtr answer =
                EncodeReliableProbeResp(m_nextSequence, aPdu.tick, m_meter.GetReceiveTotal()))
            SendSequenced(std::move(answer));
    } else {
        const CTPMeter::ProbeSample sample = m_meter.MeasureProbe(GetTickCount() - aPdu.tick, aPdu.total);
        m_meter.CloseInterval(sample, sample.IsTimely() || sample.roundTrip <= kPromptProbeMs);
        LOG_TRACE_THIS(LOG_INFO, "CTPUdpBase::OnRecvRTT2, dwDiff="
                                     << sample.deviation << ", rtt time=" << sample.roundTrip
                                     << ", dwRecvTotal=" << sample.peerReceiveTotal
                                     << ", sendTotal=" << m_meter.GetSendTotal() << ", recvinterval="
                                     << sample.peerReceiveGrowth << ", send interval=" << sample.sendGrowth
                                     << ", lost rate=" << m_meter.GetLossRate()
                                     << ", lost rate interval=" << m_meter.GetIntervalLossRate());
    }
}

void CTPUdpBase::OnTimer(CTimerWrapper* aTimer) {
    if (aTimer == &m_resendTimer) {
        m_sendBuffer.OnTimer(GetTickCount());
        WatchResends();
    } else if (aTimer == &m_ackTimer)
        m_recvBuffer.OnTimer(GetTickCount());
    else if (aTimer == &m_answerTimer)
        AnswerLate();
    else if (aTimer == &m_roundTripTimer)
        AskRoundTrip();
    else
        CTPBase::OnTimer(aTimer);
}

void CTPUdpBase::OnAttached() {
    // The system may grant less; whatever it grants is better than the default.
    int bytes = kReceiveBufferBytes;
    m_lower->SetOption(TP_OPT_TRANSPORT_RCVBUF, &bytes);
}

void CTPUdpBase::OnClosed() {
    m_resendTimer.Cancel();
    m_ackTimer.Cancel();
    m_answerTimer.Cancel();
    m_roundTripTimer.Cancel();
}

CUdpTPClient::CUdpTPClient(std::string aConnectString, CThreadWrapper* aThread, IAcceptorConnectorSink* aSink,
                           IConnector* aConnector)
    : CTPClientT("CUdpTPClient", std::move(aConnectString), aThread, aSink, aConnector) {}

void CUdpTPClient::SendConnReq() {
    if (m_requestCount == kMaxConnectRequests) {
        End(RV_ERROR_NETWORK_CONNECT_ERROR, RV_ERROR_NETWORK_CONNECT_ERROR);
        return;
    }
    ++m_requestCount;
    SendPdu(EncodeConnReq(m_connectString));
    // A repeating timer keeps its phase; one armed afresh would round every interval up to the thread's tick.
    KeepRunning(m_requestTimer, this, kConnectRequestInterval);
}

void CUdpTPClient::OnRecvConnResp() {
    LOG_TRACE_THIS(LOG_INFO, "CUdpTPClient::OnRecvConnResp,m_bHandShakeCancelled="
                                 << m_bHandShakeCancelled << ", m_bConnRespRecved=" << m_bConnectOnceMade);
    if (m_status != kHandshaking)
        return;
    m_requestTimer.Cancel();
    Open();
    // The handshake tells nothing about the round trip: any of the requests may have been the one answered.
    AskRoundTrip();
    AnswerLate();
    // A server measures the round trip only when it answers a request while open, and until then lets a gap
    // in what it receives be for 200 ms before it names it. One more copy of the request makes it measure.
    SendPdu(EncodeConnReq(m_connectString));
    ReportOpen();
}

void CUdpTPClient::OnRecvRTT(const TPPdu& aPdu) {
    const bool isFirstAnswer = aPdu.type == TP_PDU_RTT_RESP && !IsRoundTripAnswered();
    CTPUdpBase::OnRecvRTT(aPdu);
    // The server measured as the connection opened, often behind the first data of either side, and keeps
    // that for its delay before it names a gap. Once our own measurement has come back through all that, one
    // more request has it measure the path as it now is.
    if (isFirstAnswer && m_status == kOpen)
        SendPdu(EncodeConnReq(m_connectString));
}

void CUdpTPClient::OnTimer(CTimerWrapper* aTimer) {
    if (aTimer == &m_requestTimer)
        SendConnReq();
    else
        CTPUdpBase::OnTimer(aTimer);
}

void CUdpTPClient::OnDisconnect(int aReason, ITransport* /*aTransport*/) {
    LOG_TRACE_THIS(LOG_INFO, "CUdpTPClient::OnDisconnect(), None Reconnection Disconnect, aReason="
                                 << aReason << ", m_status=" << m_status);
    End(RV_ERROR_NETWORK_CONNECT_ERROR, aReason);
}

void CUdpTPClient::OnClosed() {
    CTPUdpBase::OnClosed();
    m_requestTimer.Cancel();
}

void CUdpTPServer::OnRecvConnReq(const TPPdu& aPdu) {
    LOG_TRACE_THIS(
        LOG_INFO, "CUdpTPServer::OnRecvConnReq, m_status" << m_status << ", m_bGetConnReq=" << m_bGetConnReq);
    if (m_bGetConnReq) {
        SendPdu(EncodeConnResp());
        SendRTTRequest();
        return;
    }
    // Like the client, it learns the round trip at once, and not only after an idle interval.
    const CSmartPointerT<CTPBase> self(this);
    CTPServerT::OnRecvConnReq(aPdu);
    if (IsOnOwnThread())
        AskRoundTrip();
}
