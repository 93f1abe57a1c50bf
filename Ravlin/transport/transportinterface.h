#pragma once

#include "Ravlin/transport/netaddress.h"
#include "Tesmor/datapackage.h"
#include "Tesmor/result.h"
#include "Tesmor/timevalue.h"
#include "Tesmor/utiltemplate.h"

#include <string>

// The interfaces through which connections are made, accepted, used and closed. The life of a connection:
//
//     AsyncConnect or StartListen
//     OnConnectIndication, in which the sink calls AddReference and OpenWithSink
//     any number of SendData, OnReceive and OnSend
//     Disconnect by the user, or OnDisconnect from the transport
//     ReleaseReference
//
// Each object is called on the thread on which it calls back. Sinks are borrowed: whoever registers one keeps
// it alive until it is unregistered. A sink may disconnect and release from inside any callback.

enum ConnectionType : DWORD {
    CONN_TYPE_TCP = 1,
    CONN_TYPE_UDP = 2,
    // Only reported, by HTTP objects.
    CONN_TYPE_HTTP = 4,
    // TCP through an HTTP or SOCKS proxy.
    CONN_TYPE_PROXY = 32,
    // Through a proxy if that works, else direct TCP.
    CONN_TYPE_DETECT = 33,
    CONN_TYPE_TCP_TP = 0x10001,
    CONN_TYPE_UDP_TP = 0x40002,
};

// Where callbacks run.
enum ThreadStrategy { TS_CALLER_THREAD = 0, TS_NETWORK_THREAD = 1 };

// Only TP over UDP tells the modes apart.
enum UdpSendMode { UDP_SEND_UNRELIABLE = 0, UDP_SEND_RELIABLE = 3 };

// The codes of SetOption and GetOption, each with the type that the argument points to. An object that wraps
// another transport answers its own codes and passes the rest down.
enum TransportOption : DWORD {
    TP_OPT_TRANSPORT_FIO_NREAD = 1001,      // get DWORD: bytes readable now
    TP_OPT_TRANSPORT_FD = 1003,             // get int: the socket; set -1: give it up without closing it
    TP_OPT_TRANSPORT_LOCAL_ADDR = 1004,     // get CNetAddress
    TP_OPT_TRANSPORT_PEER_ADDR = 1005,      // get CNetAddress; set: the address to report from now on
    TP_OPT_TRANSPORT_ALIVE = 1006,          // get int: 1 while the connection is usable
    TP_OPT_TRANSPORT_TYPE = 1007,           // get DWORD: the ConnectionType
    TP_OPT_TRANSPORT_KEEPALIVE = 1008,      // set int: SO_KEEPALIVE
    TP_OPT_TRANSPORT_RCVBUF = 1009,         // get, set int: SO_RCVBUF
    TP_OPT_TRANSPORT_SNDBUF = 1010,         // get, set int: SO_SNDBUF
    TP_OPT_TRANSPORT_INNER = 1011,          // get ITransport*: what a thread proxy carries, borrowed
    TP_OPT_TRANSPORT_TOS = 1012,            // set int: the IP type-of-service byte
    TP_OPT_BIND_THREAD = 1014,              // get DWORD: the network thread's id; set CTransportBindParam
    TP_OPT_KEEPALIVE_INTERVAL = 1015,       // get, set WORD: seconds; TP only
    TP_OPT_LB_STRATEGY = 1016,              // get int: the LBStrategy under which it was accepted
    TP_OPT_TRANSPORT_CONNECT_STRING = 1017, // get std::string; TP only
    TP_OPT_TRANSPORT_QOS = 1021,            // set int: the token rate of a QoS flow
    TP_OPT_TRANSPORT_NODELAY = 1022,        // set int: TCP_NODELAY
    TP_OPT_RTT = 1023,                      // get DWORD: milliseconds; TP only
    TP_OPT_TRANSPORT_FORCE_SEND = 1024,     // set anything but null: let the next SendData try again
    TP_OPT_RESERVED_1025 = 1025,            // not implemented
    TP_OPT_LOSS_RATE = 1026,                // get DWORD: percent; TP only
    TP_OPT_LOSS_PROBE = 1027,               // set int: whether to measure loss; TP only
    TP_OPT_LOSS_RATE_INTERVAL = 1028,       // get DWORD: percent since the last probe; TP only
    TP_OPT_TRANSPORT_ENDED_WELL = 1029,     // get int: 1 once the peer has ended its stream gracefully
    TP_OPT_TRANSPORT_RECEIVE_PAUSE = 1030,  // set int: 1 holds arrivals back until set to 0; see below
};

// TP_OPT_TRANSPORT_RECEIVE_PAUSE is the receive brake, set on the transport's own thread. A thread proxy sets
// it on what it wraps, so that a peer cannot fill memory while the user thread lags (CThreadProxyTransport).
// TCP leaves what arrives meanwhile in the socket, which holds the peer back; UDP drops the connection's
// datagrams meanwhile, since the socket serves other peers too, and logs their count once for each pause.
// TP passes the option to the transport below it: TP over TCP is held back, and TP over UDP sends again
// what was dropped. Other transports answer RV_ERROR_INVALID_ARG.

class ITransport;

class ITransportSink {
public:
    // The package is valid only during the call.
    virtual void OnReceive(CDataPackage& aData, ITransport* aTransport) = 0;

    // Sending is possible again after RV_ERROR_PARTIAL_DATA.
    virtual void OnSend(ITransport* aTransport) = 0;

    // The last callback. Plain TCP and UDP always give RV_ERROR_NETWORK_SOCKET_ERROR, also when the peer
    // closed in good order.
    virtual void OnDisconnect(int aReason, ITransport* aTransport) = 0;

    virtual ~ITransportSink() = default;
};

// One connection.
class ITransport : public IReferenceControl {
public:
    // Starts the callbacks. A second call only replaces the sink.
    virtual int OpenWithSink(ITransportSink* aSink) = 0;
    virtual ITransportSink* GetSink() = 0;

    // RV_OK: all was sent or accepted.
    // RV_ERROR_PARTIAL_DATA: the package still holds what was not taken; offer it again after OnSend.
    // RV_ERROR_NOT_AVAILABLE: the transport is not open.
    // RV_ERROR_NETWORK_SOCKET_ERROR: the socket failed, and OnDisconnect follows.
    virtual int SendData(CDataPackage& aData) = 0;

    // With a UdpSendMode. A transport without modes treats it as SendData.
    virtual int SendDataByUDP(CDataPackage& aData, int aMode, int aReserved) = 0;

    // With a TransportOption. An unknown code gives RV_ERROR_INVALID_ARG.
    virtual int SetOption(DWORD aCommand, void* aArg) = 0;
    virtual int GetOption(DWORD aCommand, void* aArg) = 0;

    // Drops the sink; no callback follows. With RV_OK, what SendData accepted still reaches a peer that keeps
    // reading. Any other reason closes at once.
    virtual int Disconnect(int aReason) = 0;
};

// The connector or acceptor that an indication comes from.
class IAcceptorConnectorId : public IReferenceControl {
public:
    virtual int IsConnector() = 0;
};

class IAcceptorConnectorSink {
public:
    // RV_OK with a transport, or a failure without one. The transport is only lent: unless the sink adds a
    // reference before it returns, the connection is closed.
    virtual void OnConnectIndication(int aResult, ITransport* aTransport, IAcceptorConnectorId* aSource) = 0;

    virtual ~IAcceptorConnectorSink() = default;
};

class IConnector : public IAcceptorConnectorId {
public:
    int IsConnector() override { return 1; }

    // A start that gave RV_OK is answered by exactly one indication, unless CancelConnect comes first. Only
    // TP reads the connect string. The indication's failures:
    // RV_ERROR_NETWORK_SOCKET_ERROR: the peer refused or could not be reached.
    // RV_ERROR_NETWORK_DNS_FAILURE: the peer's host name did not resolve.
    // RV_ERROR_NETWORK_CONNECT_ERROR: the attempt could not be started.
    // RV_ERROR_NETWORK_CONNECT_TIMEOUT: aTimeout has passed.
    virtual int AsyncConnect(IAcceptorConnectorSink* aSink, const CNetAddress& aPeer,
                             CTimeValueWrapper* aTimeout = nullptr, const std::string& aConnectString = {},
                             const CNetAddress* aLocal = nullptr) = 0;

    // No indication follows. Harmless when nothing is pending.
    virtual int CancelConnect() = 0;
};

// Tries several kinds of connection, one after the other, until one works.
class IDetectionConnector : public IConnector {
public:
    // Appends one ConnectionType to try.
    virtual int AddConnector(DWORD aType, const CNetAddress& aPeer, const CTimeValueWrapper& aTimeout) = 0;

    // Tries the added kinds in order, each with an equal share of aTimeout.
    virtual int DetectConnect(IAcceptorConnectorSink* aSink, CTimeValueWrapper* aTimeout = nullptr,
                              const std::string& aConnectString = {}) = 0;
};

class IAcceptor : public IAcceptorConnectorId {
public:
    int IsConnector() override { return 0; }

    // Every accepted connection arrives as an indication.
    virtual int StartListen(IAcceptorConnectorSink* aSink, const CNetAddress& aLocal) = 0;

    // Closes the listening socket and forgets the sink. The acceptor may listen again.
    virtual int StopListen(int aReason) = 0;
};
