/*
 * Delivers bytes that a transport has not taken yet, then disconnects it. DisconnectAfterSending
 * first tries to flush at once, and creates a CDrainingSink only if data is left over. That sink
 * replaces the transport's former one and flushes again on each OnSend and timer tick. It deletes
 * itself when the data is out, an error occurs, the transport disconnects or the peer stalls too
 * long.
 */
#include "Ravlin/transport/gracefulclose.h"

#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/transport/threadproxytransport.h"
#include "Tesmor/smartpointer.h"

namespace {

constexpr auto kCheckInterval = CTimeValueWrapper::FromMsec(250);

// The last sink of a transport: sends the backlog, disconnects and deletes itself.
class CDrainingSink final : private ITransportSink, private CTimerWrapperSink {
public:
    CDrainingSink(ITransport& aTransport, CSendBacklog aBacklog)
        : m_transport(&aTransport), m_backlog(std::move(aBacklog)) {}

    int Start() {
        int rv = m_transport->OpenWithSink(this);
        if (RV_SUCCEEDED(rv))
            rv = m_timer.Schedule(this, kCheckInterval, 0);
        // Finish deletes this object, so only the local rv may be used afterwards.
        if (RV_FAILED(rv))
            Finish(rv);
        return rv;
    }

private:
    void OnReceive(CDataPackage& /*aData*/, ITransport* /*aTransport*/) override {}
    void OnDisconnect(int /*aReason*/, ITransport* /*aTransport*/) override { delete this; }

    void OnSend(ITransport* /*aTransport*/) override {
        m_lastProgress = CTimeValueWrapper::GetTimeOfDay();
        Flush();
    }

    // Also flushes, because UDP never says when it has room again.
    void OnTimer(CTimerWrapper* /*aTimer*/) override {
        // Only OnSend renews m_lastProgress, not a flush from this timer. If the last OnSend came
        // at 5 seconds, the first tick at 25 seconds or later gives up.
        if (CTimeValueWrapper::GetTimeOfDay() - m_lastProgress < kGracefulCloseWait) {
            Flush();
            return;
        }
        LOG_TRACE_THIS(LOG_WARN,
                       "the peer reads no more, unsent data dropped. transport=" << m_transport.Get());
        Finish(RV_ERROR_TIMEOUT);
    }

    void Flush() {
        // Success ends the draining just as an error does, with the result as the reason for the
        // disconnect. This object may be gone when Flush returns, so callers must not touch
        // members after it.
        if (const int rv = m_backlog.Flush(*m_transport); rv != RV_ERROR_PARTIAL_DATA)
            Finish(rv);
    }

    void Finish(int aReason) {
        // Disconnecting comes first, because the deletion releases this sink's reference to the
        // transport.
        m_transport->Disconnect(aReason);
        delete this;
    }

    const CSmartPointerT<ITransport> m_transport;
    CSendBacklog m_backlog;
    CTimeValueWrapper m_lastProgress = CTimeValueWrapper::GetTimeOfDay();
    CTimerWrapper m_timer;
};

} // namespace

int DisconnectAfterSending(ITransport& aTransport, CPackagePtr aUnsent) {
    if (!aUnsent)
        return aTransport.Disconnect(RV_OK);

    // A thread proxy does the waiting on its network thread, where the peer's progress can be seen.
    if (auto* proxy = dynamic_cast<CThreadProxyTransport*>(&aTransport))
        return proxy->SendAndDisconnect(std::move(aUnsent));

    CSendBacklog backlog;
    backlog.Append(std::move(aUnsent));
    return DisconnectAfterSending(aTransport, std::move(backlog));
}

int DisconnectAfterSending(ITransport& aTransport, CSendBacklog aUnsent) {
    // Any result but partial data, a failure included, means that there is nothing to wait for.
    if (aUnsent.Flush(aTransport) != RV_ERROR_PARTIAL_DATA)
        return aTransport.Disconnect(RV_OK);
    return (new CDrainingSink(aTransport, std::move(aUnsent)))->Start();
}
