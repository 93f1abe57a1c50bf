#include "Ravlin/core/acereactorthread.h"

#include "Ravlin/core/acereactor.h"
#include "Ravlin/core/netthreadmgr.h"
#include "Ravlin/core/timerqueueimp.h"
#include "Tesmor/log.h"

#include <utility>

CReactorThread::CReactorThread() = default;

CReactorThread::~CReactorThread() {
    OnRelease();
}

int CReactorThread::Initialize(std::unique_ptr<IACEReactor> inReactor) {
    LOG_ASSERT_RETURN(!m_reactor, RV_ERROR_ALREADY_INITIALIZED);
    LOG_ASSERT_RETURN(inReactor, RV_ERROR_INVALID_ARG);
    m_reactor = std::move(inReactor);
    return RV_OK;
}

int CReactorThread::OpenReactor() {
    LOG_ASSERT_RETURN(m_reactor, RV_ERROR_NOT_INITIALIZED);
    m_msgQueue = std::make_unique<CMsgQueueReactor>(*m_reactor);
    m_timerQueue = std::make_unique<COrderedListTimerQueue>();
    return m_reactor->Open(this);
}

int CReactorThread::Create(CThreadManager::ThreadType aType, CThreadManager::ThreadFlag aFlag) {
    if (const int rv = CThreadWrapper::Create(aType, aFlag); RV_FAILED(rv))
        return rv;

    if (aType == CThreadManager::TT_MAIN) {
        m_openResult = OpenReactor();
        if (RV_FAILED(m_openResult))
            LOG_TRACE_THIS(LOG_ERROR,
                           "CReactorThread::OnThreadRun, m_reactor->Open() failed! rv=" << m_openResult);
    } else if (RV_FAILED(m_openResult)) {
        // The loop of a reactor that did not open ends at once.
        Join(INFINITE);
    }
    return m_openResult;
}

int CReactorThread::Stop(CTimeValueWrapper* /*aTimeout*/) {
    LOG_ASSERT_RETURN(m_reactor, RV_ERROR_NOT_INITIALIZED);
    MarkStopped();
    return m_reactor->StopEventLoop();
}

void CReactorThread::OnThreadInit() {
    if (GetType() == CThreadManager::TT_MAIN)
        return;
    m_openResult = OpenReactor();
    if (RV_FAILED(m_openResult))
        LOG_TRACE_THIS(LOG_ERROR,
                       "CReactorThread::OnThreadInit, m_reactor->Open() failed! rv=" << m_openResult);
}

void CReactorThread::OnThreadRun() {
    LOG_ASSERT_RETURN(m_reactor, void());
    LOG_TRACE_THIS(LOG_INFO, "CReactorThread::OnThreadRun, Begin.");
    m_reactor->RunEventLoop();
    m_reactor->Close();
    OnRelease();
    LOG_TRACE_THIS(LOG_INFO, "CReactorThread::OnThreadRun, End.");
}

void CReactorThread::OnRelease() {
    // The loop also ends without Stop, on WM_QUIT.
    MarkStopped();
    if (IThreadGuest* guest = std::exchange(m_guest, nullptr))
        guest->OnHostThreadEnd();

    // Both queues stay until the thread object goes, for other threads may still come to them.
    if (m_msgQueue) {
        m_msgQueue->Stop();
        m_msgQueue->DestoryPendingMsgs();
    }
}

int CReactorThread::GetThreadLoad(unsigned long& aLoad) {
    return CNetworkThreadManager::Instance()->GetThreadLoad(GetId(), aLoad);
}

IMsgQueue* CReactorThread::GetMsgQueue() {
    return m_msgQueue.get();
}

IACEReactor* CReactorThread::GetReactor() {
    return m_reactor.get();
}

ITimerQueue* CReactorThread::GetTimerQueue() {
    return m_timerQueue.get();
}
