#include "app/detect/delegatedetect.h"

#include "Ravlin/ravlin.h"
#include "Tesmor/log.h"
#include "app/detect/cpuinfohandler.h"
#include "app/detect/devicehandlers.h"
#include "app/detect/diskspacehandler.h"
#include "app/detect/displayadapterhandler.h"
#include "app/detect/ipsitehandler.h"
#include "app/detect/memoryinfohandler.h"
#include "app/detect/netadapterhandler.h"
#include "app/detect/processhandler.h"
#include "app/detect/servernethandler.h"
#include "app/detect/systeminfohandler.h"
#include "app/detect/threadwait.h"

#include <utility>

// Carries one check to the detection thread.
class DelegateDetect::DetectMsg final : public IMsg {
public:
    DetectMsg(DelegateDetect& aDriver, IDetectHandler* aHandler) : m_driver(aDriver), m_handler(aHandler) {}

    int OnMsgHandled() override {
        m_driver.OnDetectBegin(m_handler);
        if (!m_driver.m_shuttingDown)
            m_handler->DoDetect();
        // The check may be deleted from here on.
        m_driver.OnDetectFinish(m_handler);
        return RV_OK;
    }

private:
    DelegateDetect& m_driver;
    IDetectHandler* const m_handler;
};

DelegateDetect* DelegateDetect::s_instance = nullptr;

DelegateDetect* DelegateDetect::Instance() {
    if (!s_instance)
        s_instance = new DelegateDetect;
    return s_instance;
}

bool DelegateDetect::Shutdown(DWORD aWaitMs) {
    // The view may go as soon as this returns, also when a check is stuck and the driver stays.
    if (s_instance)
        s_instance->m_view = nullptr;
    if (s_instance && !s_instance->StopThread(aWaitMs))
        return false;
    delete std::exchange(s_instance, nullptr);
    return true;
}

bool DelegateDetect::StopThread(DWORD aWaitMs) {
    if (!m_shuttingDown.exchange(true)) {
        if (auto* cpu = dynamic_cast<CCpuInfoHandler*>(GetHandlerByType(DETECT_CPU)))
            cpu->Interrupt();
        CancelDetect();
        if (m_pThread)
            m_pThread->Stop(nullptr);
    }
    if (!m_pThread)
        return true;

    // Join alone would leave the thread's send unanswered, and then kill it with whatever locks it holds.
    if (!WaitAnsweringSends(m_pThread->GetHandle(), aWaitMs)) {
        LOG_TRACE_THIS(LOG_WARN, "a check is still running after " << aWaitMs << " ms");
        return false;
    }
    m_pThread->Join(INFINITE);
    std::exchange(m_pThread, nullptr)->Destory(0);
    return true;
}

void DelegateDetect::Attach(IDetectView* aView) {
    m_view = aView;
    m_window = aView->GetDetectWindow();
    if (CThreadManager* threads = CThreadManager::Instance(); threads && !m_pThread)
        threads->CreateTaskThread(m_pThread, 1, CThreadManager::TF_JOINABLE);
}

DelegateDetect::Handlers DelegateDetect::CreateHandlers() const {
    Handlers handlers;
    handlers.push_back(std::make_unique<CCpuInfoHandler>());
    handlers.push_back(std::make_unique<CMemoryInfoHandler>());
    handlers.push_back(std::make_unique<CDiskSpaceHandler>());
    handlers.push_back(std::make_unique<CSystemInfoHandler>());
    handlers.push_back(std::make_unique<CAudioDeviceHandler>());
    handlers.push_back(std::make_unique<CVideoDeviceHandler>());
    handlers.push_back(std::make_unique<CDisplayAdapterHandler>());
    handlers.push_back(std::make_unique<CNetAdapterHandler>());
    handlers.push_back(std::make_unique<CProcessHandler>());
    handlers.push_back(std::make_unique<CIPSiteHandler>());
    handlers.push_back(std::make_unique<CServerNetHandler>(m_view->GetServerEntries()));
    return handlers;
}

void DelegateDetect::StartDetect() {
    LOG_ASSERT_RETURN(m_view, void());
    StartDetect(CreateHandlers());
}

void DelegateDetect::StartDetect(Handlers aHandlers) {
    LOG_ASSERT_RETURN(!aHandlers.empty(), void());
    m_nextRun = std::move(aHandlers);
    m_bCancel = false;
    if (m_inFlight)
        StopBackgroundWork();
    else
        BeginNextRun();
}

void DelegateDetect::BeginNextRun() {
    m_nCurIndex = 0;
    m_pCurrnetHandler = nullptr;
    m_vecHandlers = std::exchange(m_nextRun, {});
    for (const auto& handler : m_vecHandlers) {
        if (handler->IsAsync())
            handler->StartAsync();
    }
    // A run can be cancelled while it waits for the last check of the one before.
    if (m_bCancel)
        StopBackgroundWork();
    PostHandler(0);
}

void DelegateDetect::CancelDetect() {
    m_bCancel = true;
    StopBackgroundWork();
}

void DelegateDetect::StopBackgroundWork() {
    // A check answers sends while it waits for its threads, so the check in flight may finish meanwhile;
    // the next run must not begin, and delete the checks, under this loop.
    const bool outer = !std::exchange(m_stopping, true);
    for (const auto& handler : m_vecHandlers) {
        if (handler->IsAsync())
            handler->StopAsync();
    }
    m_stopping = !outer;
    if (outer && !m_inFlight && !m_nextRun.empty())
        BeginNextRun();
}

void DelegateDetect::PostHandler(size_t aIndex) {
    if (m_pThread && aIndex < m_vecHandlers.size())
        m_inFlight =
            m_pThread->GetMsgQueue()->Post(new DetectMsg(*this, m_vecHandlers[aIndex].get()), 1) == RV_OK;
}

void DelegateDetect::PostNextHandler(const IDetectHandler* aHandler) {
    PostHandler(IndexOf(aHandler) + 1);
}

size_t DelegateDetect::IndexOf(const IDetectHandler* aHandler) const {
    size_t index = 0;
    while (index < m_vecHandlers.size() && m_vecHandlers[index].get() != aHandler)
        ++index;
    return index;
}

IDetectHandler* DelegateDetect::GetHandlerByType(int aType) const {
    for (const auto& handler : m_vecHandlers) {
        if (handler->GetType() == aType)
            return handler.get();
    }
    return nullptr;
}

void DelegateDetect::OnDetectBegin(IDetectHandler* aHandler) {
    LOG_TRACE_THIS(LOG_INFO, "pHandler = " << aHandler->GetType());
    m_nCurIndex = static_cast<int>(IndexOf(aHandler));
    m_pCurrnetHandler = aHandler;
    SendMessageW(m_window, WM_DETECT_ROUTINE, DETECT_STATE_BEGIN, 0);
}

void DelegateDetect::OnDetectFinish(IDetectHandler* aHandler) {
    LOG_TRACE_THIS(LOG_INFO, "pHandler = " << aHandler->GetType());
    m_pCurrnetHandler = aHandler;
    SendMessageW(m_window, WM_DETECT_ROUTINE, DETECT_STATE_FINISH, 0);
}

void DelegateDetect::OnDetectRoutine(int aState) {
    if (m_shuttingDown || !m_view || !m_pCurrnetHandler)
        return;
    LOG_TRACE_THIS(LOG_INFO,
                   "DetectState = " << aState << ", m_pCurrnetHandler = " << m_pCurrnetHandler->GetType());

    const bool superseded = !m_nextRun.empty();
    if (aState == DETECT_STATE_BEGIN && !superseded)
        m_view->AddDetectItem(m_pCurrnetHandler);
    if (aState != DETECT_STATE_FINISH)
        return;

    const bool cancelled = m_bCancel;
    if (!superseded)
        m_view->FinishDetectItem(m_pCurrnetHandler, cancelled);
    m_inFlight = false;
    if (!m_nextRun.empty()) {
        if (!m_stopping)
            BeginNextRun();
    } else if (!cancelled) {
        PostNextHandler(m_pCurrnetHandler);
    }
}
