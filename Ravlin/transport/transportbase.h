#pragma once

#include "Ravlin/core/deferreddelete.h"
#include "Ravlin/core/reactor.h"
#include "Ravlin/transport/socket.h"
#include "Ravlin/transport/transportinterface.h"

#include <atomic>

// What the TCP and the UDP transport share. A transport is used only on the network thread it is bound to.
// Its last reference may be released anywhere, also inside a callback, and closes the connection.
class CTransportBase : public CReferenceCountedT<ITransport, CReferenceControlTimerDeleteT<CMutexWrapper>>,
                       public IEventHandler {
protected:
    virtual int Open_t() = 0;

    // Harmless when already closed.
    virtual int Close_t(int aReason) = 0;

public:
    int OpenWithSink(ITransportSink* inSink) override;
    ITransportSink* GetSink() override { return m_sink; }
    int SendDataByUDP(CDataPackage& aData, int aMode, int aReserved) override;
    int Disconnect(int aReason) override;

    int OnClose(int aHandle, int aMask) override;

    // Lends received bytes to the sink. The caller must not touch the transport afterwards: the sink may have
    // moved it to another thread.
    void Deliver(const char* aBytes, int aCount);

protected:
    explicit CTransportBase(CThreadWrapper* aThread) : m_bindthread(aThread) {}

    static int SetTos2Socket(CSocket& aSocket, int aTos);
    static int SetQos2Socket(CSocket& aSocket, int aTokenRate);

    // Null once closed.
    std::atomic<CThreadWrapper*> m_bindthread;
    ITransportSink* m_sink = nullptr;

private:
    void OnReferenceDestroy() override;
};
