#include "Ravlin/transport/lingeringsocket.h"

#include "Ravlin/core/netthreadmgr.h"
#include "Ravlin/transport/gracefulclose.h"

#include <cerrno>

namespace {

// A peer that sends this much more, such as the server of a cancelled download, is not winding down.
constexpr int kMaxDiscardedBytes = 1024 * 1024;

} // namespace

CLingeringSocket::CLingeringSocket(CTcpSocket aSocket, IACEReactor& aReactor, char* aReceiveBuffer)
    : m_socket(std::move(aSocket)), m_reactor(aReactor), m_receiveBuffer(aReceiveBuffer) {}

void CLingeringSocket::Close(CTcpSocket aSocket, IACEReactor& aReactor, char* aReceiveBuffer) {
    if (aSocket.ShutdownSend() != 0)
        return;
    auto* lingering = new CLingeringSocket(std::move(aSocket), aReactor, aReceiveBuffer);
    if (RV_FAILED(aReactor.RegisterHandler(lingering, READ_MASK | WRITE_MASK))) {
        delete lingering;
        return;
    }
    lingering->m_timer.Schedule(lingering, kGracefulCloseWait, 1);

    // The peer's close may have been announced to the socket's former handler.
    aReactor.NotifyHandler(lingering, READ_MASK);
}

int CLingeringSocket::OnInput(int /*aHandle*/) {
    const int count = m_socket.Receive(m_receiveBuffer, kReceiveBufferSize);
    if (count <= 0)
        return count < 0 && errno == WSAEWOULDBLOCK ? kBlocked : kFailed;
    m_discarded += count;
    return m_discarded < kMaxDiscardedBytes ? kHandled : kFailed;
}

int CLingeringSocket::OnClose(int /*aHandle*/, int /*aMask*/) {
    delete this;
    return kHandled;
}

void CLingeringSocket::OnTimer(CTimerWrapper* /*aTimer*/) {
    m_reactor.RemoveHandler(this);
    delete this;
}
