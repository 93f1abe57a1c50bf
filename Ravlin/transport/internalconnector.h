#pragma once

#include "Ravlin/transport/netaddress.h"

// The engine inside a connector: one way to reach a peer. It lives on one network thread and is owned by its
// upper object, which it tells the outcome through
//     void OnConnectResult(int aResult, ITransport* aTransport);
// never from inside Connect. The transport is lent, and the upper may delete the engine during that call.
class IInternalConnector {
public:
    static constexpr int kConnectFailed = -1;

    // RV_OK when the attempt has started, kConnectFailed when it failed at once.
    virtual int Connect(const CNetAddress& aPeer, const CNetAddress* aLocal) = 0;

    // Undoes whatever was started. Always RV_OK.
    virtual int CancelConnect() = 0;

    virtual ~IInternalConnector() = default;
};
