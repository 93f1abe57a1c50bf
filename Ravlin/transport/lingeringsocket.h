#pragma once

#include "Ravlin/core/reactor.h"
#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/transport/socket.h"

// Closes a TCP socket without losing what it has not delivered yet. A closed socket answers any further input
// with a reset, which also throws its own unsent bytes away. So this one ends its sending, and discards input
// until the peer closes too, or has had a fair time, or keeps flooding it. It owns itself.
class CLingeringSocket final : private IEventHandler, private CTimerWrapperSink {
public:
    // Called on the reactor's thread, with that thread's receive buffer. The socket must not be registered.
    static void Close(CTcpSocket aSocket, IACEReactor& aReactor, char* aReceiveBuffer);

private:
    CLingeringSocket(CTcpSocket aSocket, IACEReactor& aReactor, char* aReceiveBuffer);

    int GetHandle() const override { return m_socket.GetHandle(); }
    int OnInput(int aHandle) override;
    int OnOutput(int /*aHandle*/) override { return kHandled; }
    int OnClose(int aHandle, int aMask) override;
    void OnTimer(CTimerWrapper* aTimer) override;

    CTcpSocket m_socket;
    IACEReactor& m_reactor;
    char* const m_receiveBuffer;
    int m_discarded = 0;
    CTimerWrapper m_timer;
};
