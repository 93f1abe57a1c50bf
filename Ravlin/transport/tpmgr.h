#pragma once

#include "Ravlin/core/lbstrategy.h"
#include "Ravlin/export.h"
#include "Ravlin/transport/transportinterface.h"

#include <vector>

class IMsg;

// Makes connectors and acceptors, and offers the services of the network-thread pool. Any thread that the
// thread manager knows may use it. Factories hand out one reference, and leave their out argument alone when
// they fail.
//
// With TS_CALLER_THREAD, callbacks come on the thread that called AsyncConnect or StartListen; a network
// thread that listens is called on whichever network thread the LBStrategy picks. With TS_NETWORK_THREAD they
// come on the connection's network thread, and the transport is used only there; a callback that has begun
// there is not waited for by a CancelConnect or StopListen from another thread.
class RAVLIN_API CTPMgr {
public:
    static CTPMgr* Instance();

    // The type is a ConnectionType. From 0x10000 on it is TP, over the type in the low 16 bits. A connector
    // makes one connection at a time, and cannot be started again after it was cancelled.
    int Connect(DWORD aType, IConnector*& aConnector, ThreadStrategy aThreadStrategy = TS_CALLER_THREAD);

    // Listening starts with the acceptor's StartListen. UDP connections stay on the listening thread.
    int Listen(DWORD aType, IAcceptor*& aAcceptor, ThreadStrategy aThreadStrategy = TS_CALLER_THREAD,
               LBStrategy aLBStrategy = LB_CURRENT_THREAD);

    // A detection connector without any kind to try yet. It lives on the thread that starts it.
    int MConnect(IDetectionConnector*& aConnector);

    // Names the application's own proxy.
    int SetProxyInfo(const CStringWrapper& aHost, WORD aPort, const CStringWrapper& aUser,
                     const CStringWrapper& aPassword);

    int GetBindThreadId(ITransport& aTransport, DWORD& aThreadId);

    // A network thread's load is the number of connections on it.
    int GetThreadLoad(DWORD aThreadId, DWORD& aLoad);
    void GetThreadOfLeastLoad(DWORD& aThreadId, DWORD* aLoad = nullptr);

    // Moves a transport that calls back on a network thread to another one, where aMsg runs before any
    // callback. When it is on that thread already, the message stays the caller's; in every other case it is
    // released through OnDelete, without having run if the move failed. On a network thread other than the
    // transport's the move is refused with RV_ERROR_THREAD_NOT_MATCH; any other thread waits for it.
    int Rebind(ITransport& aTransport, DWORD aThreadId, IMsg* aMsg = nullptr);

    // Gives the thread of a group of connections and counts one more on it; the reset takes one off again.
    // Both work only on a network thread.
    int GetThreadOfLeastLeadWithGroupID(const CStringWrapper& aGroup, DWORD& aThreadId,
                                        DWORD* aLoad = nullptr);
    int ResetGroupIDWithThread(const CStringWrapper& aGroup);

    // Appends this machine's IPv4 addresses as dotted text.
    int GetLocalIPList(std::vector<CStringWrapper>& aAddresses);

private:
    int CreateBaseConnector(DWORD aType, IConnector*& aConnector);
    int CreateTPConnector(DWORD aType, IConnector*& aConnector);
    int CreateBaseAcceptor(DWORD aType, IAcceptor*& aAcceptor);
    int CreateTPAcceptor(DWORD aType, IAcceptor*& aAcceptor, LBStrategy aLBStrategy);
};
