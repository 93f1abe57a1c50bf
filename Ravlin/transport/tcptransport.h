#pragma once

#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/transport/bindparam.h"
#include "Ravlin/transport/transportbase.h"

// The transport of one connected TCP socket. It copies nothing: it receives into its network thread's buffer
// and sends straight from the caller's blocks. Every RV_ERROR_PARTIAL_DATA is followed by OnSend or
// OnDisconnect.
class CTcpTransport final : public CTransportBase, private CTimerWrapperSink {
public:
    explicit CTcpTransport(CThreadWrapper* aThread);
    ~CTcpTransport() override;

    // The creator opens the socket, or attaches one, before it hands the transport out.
    CTcpSocket& GetSocket() { return m_socket; }

    // Bytes that an earlier owner of the socket has already read. The sink receives them before all others.
    void SetEarlyData(std::string aBytes) { m_earlyData = std::move(aBytes); }

    int SendData(CDataPackage& aData) override;

    // TP_OPT_BIND_THREAD may also be set from a thread that is not a network thread, which then waits for the
    // transport's own; another network thread is refused with RV_ERROR_THREAD_NOT_MATCH.
    int SetOption(DWORD aCommand, void* inArg) override;
    int GetOption(DWORD aCommand, void* outArg) override;

    int GetHandle() const override { return m_socket.GetHandle(); }
    int OnInput(int aHandle) override;
    int OnOutput(int aHandle) override;
    int OnClose(int aHandle, int aMask) override;

private:
    class COnBindThreadMsg;

    int Open_t() override;
    int Close_t(int aReason) override;
    void OnTimer(CTimerWrapper* aTimer) override;

    int RegisterHandler();
    void RemoveHandler();
    void TakeThreadBuffers();
    void UncountLoad();
    void LeaveThread();
    int Bind(CTransportBindParam& aParam);
    int HandleSendFailure(int aError);
    void DeliverEarlyData();
    void PauseReceiving(bool aPause);
    void DrainSocket();
    int DetachSocket(int hdNew);
    int GetAlive(int& aIsAlive);

    CTcpSocket m_socket;
    CNetAddress m_reportedPeer;
    std::string m_earlyData;
    iovec* m_gatherArray = nullptr;
    char* m_receiveBuffer = nullptr;
    bool m_isRegistered = false;
    bool m_wouldBlock = false;
    bool m_mayHaveDataInFlight = false;
    // The peer has sent its last byte and closed, rather than reset the connection.
    bool m_hasGracefulEnd = false;
    bool m_hasReadFailed = false;
    bool m_isReceivePaused = false;

    bool m_isLoadCounted = false;
    LBStrategy m_strategy = LB_CURRENT_THREAD;
    std::string m_groupId;

    CTimerWrapper m_closeTimer;
    CTimerWrapper m_retryTimer;
};
