#pragma once

#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/transport/bindparam.h"
#include "Ravlin/transport/transportbase.h"

class CUdpPort;

// One peer of a UDP port. A package is one datagram, sent whole or not at all; no OnSend follows
// RV_ERROR_PARTIAL_DATA. A package too large for one datagram is refused with RV_ERROR_INVALID_ARG, and the
// connection goes on; any other failure of the socket closes it. It never leaves the port's thread, and
// socket options act on the whole port. Once closed, SendData answers RV_ERROR_NOT_AVAILABLE and options
// RV_ERROR_NETWORK_SOCKET_CLOSED. A datagram too large for the receive buffer is dropped, and the connection
// goes on.
//
// TP_OPT_TRANSPORT_RECEIVE_PAUSE drops what arrives from the peer until it is lifted, since the socket is
// shared with other peers and must be read on. Each such burst of drops is logged once, with its count,
// when it ends.
class CUdpTransport final : public CTransportBase, private CTimerWrapperSink {
public:
    // The most that one IPv4 datagram carries.
    static constexpr size_t kMaxDatagramSize = 65535 - 20 - 8;

    CUdpTransport(CUdpPort& aPort, const CNetAddress& aPeer, bool aIsPassive);
    ~CUdpTransport() override;

    // Whether the peer came to a listening port by itself.
    bool IsPassive() const { return m_isPassive; }

    // A datagram from the peer, for the sink unless receiving is paused.
    void OnDatagram(const char* aBytes, int aCount);

    int SendData(CDataPackage& aData) override;
    int SetOption(DWORD aCommand, void* inArg) override;
    int GetOption(DWORD aCommand, void* outArg) override;

private:
    int Open_t() override { return RV_OK; }
    int Close_t(int aReason) override;
    void OnTimer(CTimerWrapper* aTimer) override;

    int CountLoad(const CTransportBindParam* optParam);
    int SetBufferSize(int aOption, const char* aName, int aSize);
    int GetBufferSize(int aOption, const char* aName, void* aSize);
    void PauseReceiving(bool aPause);
    void ReportDrops(const char* aWhen);

    // Null once closed; until then the port stays open for this transport.
    CUdpPort* m_udpPort;
    const CNetAddress m_peer;
    const bool m_isPassive;
    bool m_isLoadAdded = false;
    bool m_isReceivePaused = false;
    // Dropped since the last report.
    unsigned long m_droppedCount = 0;
    CTimerWrapper m_closeTimer;
};
