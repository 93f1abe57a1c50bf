#pragma once

#include "Ravlin/tp/tpclient.h"
#include "Ravlin/tp/tpserver.h"
#include "Ravlin/tp/udpbuffers.h"

#include <string>

// A TP connection over datagrams. A message goes either as one datagram that may be lost, or reliably: of any
// length, exactly once and in order with the other reliable ones. A disconnect does not wait for the
// acknowledgement of what is under way.
class CTPUdpBase : public CTPBase, private IUdpBufferOwner {
public:
    ~CTPUdpBase() override;

    // Unreliable, and shorter than MAX_UDP_PACAKGE. No OnSend follows a would-block: the datagram is lost.
    int SendData(CDataPackage& aData) override;

    // A reliable message is refused whole with RV_ERROR_PARTIAL_DATA while the window is full; OnSend
    // follows.
    int SendDataByUDP(CDataPackage& aData, int aMode, int aReserved) override;

    void OnReceive(CDataPackage& aData, ITransport* aTransport) override;
    void OnTimer(CTimerWrapper* aTimer) override;

protected:
    CTPUdpBase(const char* aClassName, CThreadWrapper* aThread, std::string aConnectString, bool aIsServer);

    void OnRecvDisconn(int aReason) override;
    void OnRecvRTT(const TPPdu& aPdu) override;
    void OnRecvLossProbe(const TPPdu& aPdu) override { OnRecvRTT2(aPdu); }
    int SendDisconnect(int aReason) override;
    int SendPdu(CPackagePtr aPdu) override;
    void OnClosed() override;
    void OnAttached() override;

    // Takes the loss probes and their answers, the reliable ones too.
    virtual void OnRecvRTT2(const TPPdu& aPdu);

    // Sends a round-trip request, and again every so often until one is answered: until then a gap in
    // what arrives waits for its starting delay of 200 ms before it is named.
    void AskRoundTrip();
    bool IsRoundTripAnswered() const { return m_roundTripAnswered; }
    // Acknowledges, or names what is missing, when an answer is due.
    void AnswerLate();

private:
    void Transmit(CDataPackage& aPdu) override { SendDatagram(aPdu); }
    void OnReliableMessage(CDataPackage& aMessage) override;
    void OnReliableProbe(const TPPdu& aPdu) override { OnRecvRTT2(aPdu); }

    int SendDatagram(CDataPackage& aPdu);
    int SendDataReliable(CDataPackage& aData);
    void SendSequenced(CPackagePtr aPdu);
    void HandleDatagram(CDataPackage& aDatagram);
    void HandleDatagramPdu(TPPdu aPdu);
    void OnRecvAck(const TPPdu& aPdu);
    void OnRecvSequenced(TPPdu aPdu);
    // Keeps the resend timer at the send buffer's next deadline.
    void WatchResends();
    // Keeps the receive buffer's answers prompt.
    void WatchAnswers();

    uint32_t m_nextSequence = 0;
    CUdpSendBuffer m_sendBuffer{*this};
    CUdpRecvBuffer m_recvBuffer{*this};
    CTimerWrapper m_resendTimer;
    CTimerWrapper m_ackTimer;
    CTimerWrapper m_answerTimer;
    CTimerWrapper m_roundTripTimer;
    int m_unansweredRoundTrips = 0;
    bool m_roundTripAnswered = false;
    // A reliable message was refused, and its sender waits for OnSend.
    bool m_blocked = false;
    // What followed a connect request in its datagram; it waits for the next one.
    CPackagePtr m_leftover;
};

// Repeats its connect request until it is answered, for about five seconds.
class CUdpTPClient final : public CTPClientT<CTPUdpBase> {
public:
    CUdpTPClient(std::string aConnectString, CThreadWrapper* aThread, IAcceptorConnectorSink* aSink,
                 IConnector* aConnector);

    void OnDisconnect(int aReason, ITransport* aTransport) override;
    void OnTimer(CTimerWrapper* aTimer) override;

private:
    void OnRecvConnResp() override;
    void OnRecvRTT(const TPPdu& aPdu) override;
    void OnClosed() override;
    void SendConnReq() override;

    CTimerWrapper m_requestTimer;
    int m_requestCount = 0;
};

// Answers every copy of the connect request, since an answer may have been lost.
class CUdpTPServer final : public CTPServerT<CTPUdpBase> {
public:
    explicit CUdpTPServer(TPListener& aListener) : CTPServerT("CUdpTPServer", aListener) {}

private:
    void OnRecvConnReq(const TPPdu& aPdu) override;
};
