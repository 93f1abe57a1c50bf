#include "Ravlin/core/threadwrapper.h"

#include "Ravlin/core/msgqueue.h"
#include "Ravlin/core/threadmailbox.h"
#include "Ravlin/core/timerqueueimp.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"

#include <process.h>

#include <cerrno>
#include <utility>

namespace {

constexpr DWORD kTerminatedExitCode = 119;

// TerminateThread only begins the termination.
constexpr DWORD kTerminationWaitMs = 1000;

} // namespace

CThreadWrapper::CThreadWrapper() : m_mailbox(std::make_shared<CThreadMailbox>(*this)) {}

CThreadWrapper::~CThreadWrapper() {
    m_mailbox->Close();
    if (m_registered)
        CThreadManager::Instance()->UnregisterThread(this);
}

int CThreadWrapper::Create(CThreadManager::ThreadType aType, CThreadManager::ThreadFlag aFlag) {
    if (aType < CThreadManager::TT_MAIN || aType > CThreadManager::TT_TASK) {
        LOG_TRACE(LOG_ERROR, "CThreadWrapper::Create, wrong thread type! type =" << aType);
        return RV_ERROR_UNEXPECTED;
    }
    CThreadManager* manager = CThreadManager::Instance();
    LOG_ASSERT_RETURN(manager, RV_ERROR_NOT_INITIALIZED);

    m_type = aType;
    if (aType == CThreadManager::TT_MAIN)
        m_id = GetCurrentThreadId();
    else if (const int rv = StartThread(aFlag); RV_FAILED(rv))
        return rv;

    if (const int rv = manager->RegisterThread(this); RV_FAILED(rv)) {
        Stop(nullptr);
        Join(INFINITE);
        return rv;
    }
    m_registered = true;
    return RV_OK;
}

int CThreadWrapper::StartThread(CThreadManager::ThreadFlag aFlag) {
    m_startEvent.Reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!m_startEvent)
        return RV_ERROR_OUT_OF_MEMORY;

    // The thread is held back until the members that it reads are in place.
    unsigned id = 0;
    m_handle.Reset(
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadProc, this, CREATE_SUSPENDED, &id)));
    if (!m_handle) {
        const int error = errno;
        LOG_TRACE(LOG_ERROR, "CThreadWrapper::Create, _beginthreadex() failed! err=" << error);
        return RV_ERROR_UNEXPECTED;
    }
    m_id = id;
    m_hasEnded = false;
    m_joinable = aFlag == 0 || (aFlag & CThreadManager::TF_JOINABLE);
    ResumeThread(m_handle.Get());

    WaitForSingleObject(m_startEvent.Get(), INFINITE);
    m_startEvent.Reset();
    return RV_OK;
}

unsigned __stdcall CThreadWrapper::ThreadProc(void* aWrapper) {
    auto* self = static_cast<CThreadWrapper*>(aWrapper);
    LOG_TRACE(LOG_INFO,
              "CThreadWrapper::ThreadProc, begin, this=" << aWrapper << ", thread id=" << self->m_id);
    const bool detached = !self->m_joinable;

    self->OnThreadInit();
    SetEvent(self->m_startEvent.Get());
    self->OnThreadRun();

    LOG_TRACE(LOG_INFO, "CThreadWrapper::ThreadProc, quit ... this=" << aWrapper);
    if (detached && self->IsLastToLeave())
        delete self;
    return 0;
}

int CThreadWrapper::Stop(CTimeValueWrapper* /*aTimeout*/) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

void CThreadWrapper::OnThreadInit() {}

int CThreadWrapper::GetThreadLoad(unsigned long& /*aLoad*/) {
    return RV_ERROR_NOT_IMPLEMENTED;
}

IMsgQueue* CThreadWrapper::GetMsgQueue() {
    return nullptr;
}

IACEReactor* CThreadWrapper::GetReactor() {
    return nullptr;
}

ITimerQueue* CThreadWrapper::GetTimerQueue() {
    return nullptr;
}

DWORD CThreadWrapper::GetId() const {
    return m_id;
}

HANDLE CThreadWrapper::GetHandle() const {
    return m_handle ? m_handle.Get() : INVALID_HANDLE_VALUE;
}

CThreadManager::ThreadType CThreadWrapper::GetType() const {
    return m_type;
}

bool CThreadWrapper::IsStopped() const {
    return m_stopped;
}

bool CThreadWrapper::HasEnded() const {
    return m_type != CThreadManager::TT_MAIN && m_hasEnded;
}

void CThreadWrapper::MarkStopped() {
    m_stopped = true;
    if (auto* timers = static_cast<CTimerQueueBase*>(GetTimerQueue()))
        timers->Close();
}

int CThreadWrapper::Join(unsigned long aMilliseconds) {
    if (IsCurrent())
        return RV_ERROR_FAILURE;

    const CKernelHandle thread = std::move(m_handle);
    switch (WaitForSingleObject(thread.Get(), aMilliseconds)) {
    case WAIT_OBJECT_0:
        m_hasEnded = true;
        return RV_OK;
    case WAIT_TIMEOUT:
        LOG_TRACE_THIS(LOG_WARN, "CThreadWrapper::Join, WaitForSingleObject() timeout! threadid=" << m_id);
        TerminateThread(thread.Get(), kTerminatedExitCode);
        WaitForSingleObject(thread.Get(), kTerminationWaitMs);
        m_hasEnded = true;
        // Nothing takes the thread's messages any more.
        MarkStopped();
        if (auto* queue = dynamic_cast<CMsgQueueBase*>(GetMsgQueue()))
            queue->Stop();
        return RV_ERROR_TIMEOUT;
    default:
        // The handle is gone, and with it any way to tell.
        m_hasEnded = true;
        const DWORD error = GetLastError();
        LOG_TRACE_THIS(LOG_ERROR, "CThreadWrapper::Join, WaitForSingleObject() failed! err="
                                      << error << " threadid=" << m_id);
        return RV_ERROR_FAILURE;
    }
}

int CThreadWrapper::Destory(int aReason) {
    LOG_TRACE_THIS(LOG_INFO, "CThreadWrapper::Destory, inReason=" << aReason);
    m_mailbox->Close();
    if (std::exchange(m_registered, false))
        CThreadManager::Instance()->UnregisterThread(this);

    if (m_joinable || IsLastToLeave()) {
        delete this;
        LOG_TRACE(LOG_INFO, "CThreadWrapper::Destory, exit 2");
    } else {
        LOG_TRACE_THIS(LOG_INFO, "CThreadWrapper::Destory, exit 1");
    }
    return RV_OK;
}
