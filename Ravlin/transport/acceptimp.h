#pragma once

#include "Ravlin/core/reactor.h"
#include "Ravlin/transport/socket.h"
#include "Ravlin/transport/transportinterface.h"

using CAcceptorBase = CReferenceCountedT<IAcceptor, CReferenceControlT<CMutexWrapper>>;

// Listens for TCP connections, on the network thread that calls StartListen. The transports that it indicates
// are not open yet.
class CTcpAcceptor final : public CAcceptorBase, private IEventHandler {
public:
    ~CTcpAcceptor() override { StopListen(RV_OK); }

    int StartListen(IAcceptorConnectorSink* aSink, const CNetAddress& aLocal) override;
    int StopListen(int aReason) override;

private:
    int GetHandle() const override { return m_socket.GetHandle(); }
    int OnInput(int aHandle) override;
    int OnClose(int aHandle, int aMask) override;

    int Listen_i(const CNetAddress& aLocal);

    IAcceptorConnectorSink* m_sink = nullptr;
    CThreadWrapper* m_thread = nullptr;
    CTcpSocket m_socket;
};
