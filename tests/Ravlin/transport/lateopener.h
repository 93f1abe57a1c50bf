#pragma once

#include "tests/Ravlin/transport/roads.h"

namespace test {

// Keeps the first transport that it is lent, without opening it.
struct CLateOpener : IAcceptorConnectorSink {
    void OnConnectIndication(int, ITransport* aTransport, IAcceptorConnectorId*) override {
        if (!isIndicated.exchange(true))
            transport = aTransport;
    }
    CSmartPointerT<ITransport> transport;
    std::atomic<bool> isIndicated{false};
};

// A listener on the main thread whose user opens late, and the memory in use before any connection.
struct CLateListener {
    explicit CLateListener(DWORD aType) {
        StartRavlin();
        REQUIRE(CTPMgr::Instance()->Listen(aType, acceptor.Receive()) == RV_OK);
        REQUIRE(acceptor->StartListen(&user, Loopback(port)) == RV_OK);
    }

    ~CLateListener() {
        if (user.transport)
            user.transport->Disconnect(RV_OK);
        user.transport.Reset();
        acceptor->StopListen(RV_OK);
    }

    // What a peer may make this process hold for a user that has yet to open.
    static constexpr size_t kAllowedGrowth = 16 << 20;

    const int port = NextPort();
    CLateOpener user;
    CSmartPointerT<IAcceptor> acceptor;
    const size_t before = PrivateBytes();
};

} // namespace test
