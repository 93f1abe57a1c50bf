#pragma once

#include "Ravlin/core/deferreddelete.h"
#include "Ravlin/core/lbstrategy.h"
#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/tp/tpframing.h"
#include "Ravlin/tp/tpmeter.h"
#include "Ravlin/transport/transportinterface.h"
#include "Tesmor/smartpointer.h"

#include <atomic>
#include <string>

struct CTransportBindParam;

// A TP connection: a transport for the user, and the sink of the transport beneath. It frames messages, keeps
// the connection alive, measures the path, and gives up on a peer that is silent for a minute. As it stands
// it speaks over a byte stream; CTPUdpBase turns it to datagrams, and the clients and servers add the
// handshake.
//
// It is used only on the network thread of its lower transport, and moves with it; references alone may be
// added and released anywhere. The sink may disconnect, release or move it from inside any callback. The last
// release closes it.
class CTPBase : public ITransport,
                public ITransportSink,
                public IAcceptorConnectorSink,
                public CTimerWrapperSink,
                public CReferenceControlTimerDeleteT<CMutexWrapper> {
public:
    DWORD AddReference() override;
    DWORD ReleaseReference() override;

    // A null sink stops delivery.
    int OpenWithSink(ITransportSink* aSink) override;
    ITransportSink* GetSink() override { return m_sink; }

    // Takes the package whole or not at all. It arrives as one OnReceive.
    int SendData(CDataPackage& aData) override;
    int SendDataByUDP(CDataPackage& aData, int aMode, int aReserved) override;
    int SetOption(DWORD aCommand, void* aArg) override;
    int GetOption(DWORD aCommand, void* aArg) override;

    // The peer's sink is told the reason.
    int Disconnect(int aReason) override;

    void OnReceive(CDataPackage& aData, ITransport* aTransport) override;
    void OnSend(ITransport* aTransport) override;
    void OnTimer(CTimerWrapper* aTimer) override;

protected:
    // A connection is never reopened. A client is also closed until its lower transport has connected.
    enum Status { kClosed = 0, kHandshaking = 1, kOpen = 2 };

    // The class name opens the log lines that the four kinds of connection share.
    CTPBase(const char* aClassName, CThreadWrapper* aThread, std::string aConnectString, bool aIsServer);

    virtual void OnRecvConnReq(const TPPdu& /*aPdu*/) {}
    virtual void OnRecvConnResp() {}
    virtual void OnRecvDisconn(int aReason);
    virtual void OnRecvKeepAlive() {}
    virtual void OnRecvRTT(const TPPdu& aPdu);
    virtual void OnRecvLossProbe(const TPPdu& aPdu);
    virtual int SendKeepAlive();
    virtual int SendRTTRequest();
    virtual int SendLossProbe();
    virtual void ResetTransport();
    virtual int SendDisconnect(int aReason);

    // Counts the PDU and hands it down, behind whatever is pending. Null stands for a failed encoder.
    virtual int SendPdu(CPackagePtr aPdu);

    virtual void OnHandshakeTimer() {}
    virtual void OnHandshakeFailed() {}

    // The last step of every close, which may be repeated.
    virtual void OnClosed() {}
    // The lower transport has just been opened with this connection as its sink.
    virtual void OnAttached() {}

    // Takes the lower transport and begins the handshake. False if it could not be opened.
    bool Attach(ITransport* aLower);
    int StartPeriodicTimer();

    // Closes the lower transport with the reason, and tells nobody.
    int Close(int aReason);

    // Closes, then tells the sink aReason, or fails the handshake.
    void End(int aLowerReason, int aReason);

    // False once a callback has moved the connection: its state must then be left alone.
    bool IsOnOwnThread() const;

    // Which of the PDUs that streams and datagrams share may arrive now, and what they do.
    CTPPduSet GetAllowedPdus() const;
    void HandlePdu(const TPPdu& aPdu);
    void RefusePdu(const TPPdu& aPdu);

    DWORD CountReferences();

    const char* const m_className;
    const bool m_isServer;
    ConnectionType m_type = CONN_TYPE_TCP_TP;
    LBStrategy m_strategy = LB_CURRENT_THREAD;
    std::string m_connectString;
    std::atomic<CThreadWrapper*> m_thread;
    Status m_status = kClosed;
    ITransportSink* m_sink = nullptr;
    CSmartPointerT<ITransport> m_lower;
    // Limits the handshake, then drives the periodic tick.
    CTimerWrapper m_timer;
    CTPMeter m_meter;
    bool m_probing = false;

private:
    friend class CTPScheduleTimerMsg;

    void OnReferenceDestroy() override;

    int SetKeepAliveInterval(WORD aSeconds);
    int BindThread(CTransportBindParam& aParam);
    int FlushPending();
    void HandleBufferedPdus();
    void SendUpkeep(uint32_t aNow);
    void DropIfSilent(uint32_t aNow);

    bool IsUdp() const { return m_type == CONN_TYPE_UDP_TP; }

    // For the log lines of the receiver.
    const char* GetReceiverName() const { return IsUdp() ? "CTPUdpBase" : "CTPBase"; }

    CTPStreamFramer m_framer;
    // Framed bytes that the lower transport has not taken yet.
    CPackagePtr m_pending;
    WORD m_keepAliveSeconds = 10;
    // The last tick sent a loss probe, and no round-trip request.
    bool m_probedWithoutRtt = false;
};
