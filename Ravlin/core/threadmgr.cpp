#include "Ravlin/core/threadmgr.h"

#include "Ravlin/core/acereactorthread.h"
#include "Ravlin/core/acereactorwin32message.h"
#include "Ravlin/core/msgqueue.h"
#include "Ravlin/core/task.h"
#include "Ravlin/core/windowclass.h"
#include "Tesmor/cleanbase.h"
#include "Tesmor/handle.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"
#include "Tesmor/timevalue.h"
#include "Tesmor/utiltemplate.h"

#include <cerrno>
#include <cstdlib>
#include <new>
#include <utility>

namespace {

constexpr DWORD kJoinTimeoutMs = 500;
constexpr WORD kWinsockVersion = MAKEWORD(2, 2);

CThreadManager* s_instance = nullptr;
WORD s_netPoolSize = 1;
bool s_socketStarted = false;
bool s_exited = false;

// A DLL's own exit handlers run only after Windows has killed every other thread, wherever it stood. The exit
// list of the shared C runtime is run by exit() before that, while the threads can still end in good order.
void RunBeforeThreadsAreKilled(_onexit_t aHandler) {
    const auto onExit = GetModuleFunction<decltype(&_onexit)>(GetModuleHandleA("msvcrt.dll"), "_onexit");

    // The list outlives any DLL, so this one has to stay loaded.
    HMODULE self = nullptr;
    if (onExit && GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                     reinterpret_cast<const char*>(aHandler), &self))
        onExit(aHandler);
}

// A message may hold objects that need the singletons and the other threads' wrappers in order to go away.
void DropPendingMsgs(CThreadWrapper* aThread) {
    if (auto* queue = dynamic_cast<CMsgQueueBase*>(aThread->GetMsgQueue())) {
        queue->Stop();
        queue->DestoryPendingMsgs();
    }
}

void UnregisterWindowClass(CWindowClass& aClass, const char* aSuccessText, const char* aFailureText) {
    if (!aClass.IsRegistered())
        return;
    if (aClass.Unregister()) {
        LOG_TRACE(LOG_INFO, aSuccessText);
    } else {
        const DWORD error = GetLastError();
        LOG_TRACE(LOG_WARN, aFailureText << error);
    }
}

} // namespace

CThreadManager::CThreadManager() {
    LOG_TRACE_THIS(LOG_INFO, "CThreadManager::CThreadManager");
    s_instance = this;
}

CThreadManager::~CThreadManager() {
    LOG_TRACE_THIS(LOG_INFO, "CThreadManager::~CThreadManager");
    Release();
    s_instance = nullptr;
}

CThreadManager* CThreadManager::Instance() {
    if (s_instance || s_exited)
        return s_instance;

    auto* manager = new CThreadManager;
    if (RV_FAILED(manager->Initialize())) {
        delete manager;
        return nullptr;
    }
    if (std::atexit(Destroy) != 0) {
        const int error = errno;
        LOG_TRACE(LOG_ERROR, "CThreadManager::Instance, atexit() failed. err=" << error);
    }
    RunBeforeThreadsAreKilled(EndThreadsBeforeExit);
    return manager;
}

int CThreadManager::SetNetThreadNum(WORD aNetPoolSize) {
    LOG_TRACE(LOG_INFO, "CThreadManager::SetNetThreadNum, inNetPoolSize=" << aNetPoolSize);
    if (aNetPoolSize == 0)
        return RV_ERROR_INVALID_ARG;
    s_netPoolSize = aNetPoolSize;
    return RV_OK;
}

int CThreadManager::EndThreadsBeforeExit() {
    if (!s_instance || RV_FAILED(s_instance->StopAllThreads(nullptr)))
        return 0;

    // A thread that takes longer is left to Windows: terminated here, it could keep a lock, such as the
    // heap's, that the program's remaining exit handlers need.
    for (CThreadWrapper* thread : s_instance->GetAllThreads()) {
        if (const HANDLE handle = thread->GetHandle(); handle != INVALID_HANDLE_VALUE)
            WaitForSingleObject(handle, kJoinTimeoutMs);
    }
    DropPendingMsgs(s_instance->m_mainThread);
    return 0;
}

void CThreadManager::Destroy() {
    LOG_TRACE(LOG_INFO, "program exit, clear resource");
    s_exited = true;
    delete s_instance;
}

int CThreadManager::Initialize() {
    if (m_initialized) {
        LOG_TRACE(LOG_WARN, "CThreadManager::Initialize, already initialized!");
        return RV_ERROR_ALREADY_INITIALIZED;
    }
    m_initialized = true;
    CAtomicOperationT<CMutexWrapper>::InitFunctions();

    int rv = SocketStartup();
    if (RV_SUCCEEDED(rv))
        rv = CreateReactorThread(std::make_unique<CACEReactorWin32Message>(), TT_MAIN, m_mainThread);
    if (RV_SUCCEEDED(rv)) {
        LOG_TRACE(LOG_INFO, "mainThread = " << m_mainThread->GetId());
        rv = CreateNetworkThreadPool();
    }
    if (RV_FAILED(rv)) {
        Release();
        return rv;
    }

    m_mainThread->OnThreadInit();
    ResetTickCountBase();
    return RV_OK;
}

int CThreadManager::CreateNetworkThreadPool() {
    for (WORD i = 0; i < s_netPoolSize; ++i) {
        CThreadWrapper* thread = nullptr;
        const int rv = CreateReactorThread(std::make_unique<CWin32AsyncSelectReactor>(), TT_NETWORK, thread);
        if (RV_FAILED(rv))
            return rv;

        if (i == 0) {
            m_defaultNetworkThread = thread;
            LOG_TRACE(LOG_INFO, "CThreadManager::CreateNetworkThreadPool, default network threadid ="
                                    << thread->GetId());
        } else {
            LOG_TRACE(LOG_INFO,
                      "CThreadManager::CreateNetworkThreadPool, network thread=" << thread->GetId());
        }
    }
    return RV_OK;
}

int CThreadManager::CreateReactorThread(std::unique_ptr<IACEReactor> aReactor, ThreadType aType,
                                        CThreadWrapper*& aThread) {
    auto thread = std::make_unique<CReactorThread>();
    int rv = thread->Initialize(std::move(aReactor));
    if (RV_SUCCEEDED(rv))
        rv = thread->Create(aType, TF_JOINABLE);
    if (RV_SUCCEEDED(rv))
        aThread = thread.release();
    return rv;
}

int CThreadManager::CreateTaskThread(CThreadWrapper*& aThread, int aWithTimerQueue, ThreadFlag aFlag) {
    CThreadWrapper* newThread =
        aWithTimerQueue ? new (std::nothrow) CTaskWrapper : new (std::nothrow) CMsgQueueTask;
    LOG_ASSERT_RETURN(newThread, RV_ERROR_OUT_OF_MEMORY);

    if (const int rv = newThread->Create(TT_TASK, aFlag); RV_FAILED(rv)) {
        newThread->Destory(rv);
        return rv;
    }
    aThread = newThread;
    return RV_OK;
}

int CThreadManager::Release() {
    if (!m_initialized)
        return RV_OK;

    LOG_TRACE(LOG_INFO, "begin shut down");
    // A start-up that failed before it had a main thread has made no other.
    if (m_mainThread) {
        StopAllThreads(nullptr);
        JoinAllThreads();
        for (CThreadWrapper* thread : GetAllThreads())
            DropPendingMsgs(thread);
        DropPendingMsgs(m_mainThread);
    }

    LOG_TRACE(LOG_INFO, "begin shut down 1");
    CCleanBase::CleanAll();

    LOG_TRACE(LOG_INFO, "begin shut down 2");
    m_defaultNetworkThread = nullptr;
    for (CThreadWrapper* thread : GetAllThreads())
        thread->Destory(RV_OK);
    if (CThreadWrapper* mainThread = std::exchange(m_mainThread, nullptr))
        mainThread->Destory(RV_OK);

    UnregisterWindowClass(CWindowClass::s_reactor, "begin shut down 3 ok",
                          "begin shut down 3 failed!  error=");
    UnregisterWindowClass(CWindowClass::s_dns, "begin shut down 4 ok", "begin shut down 4 failed error=");
    SocketCleanup();
    m_initialized = false;
    LOG_TRACE(LOG_INFO, "begin shut down end");
    return RV_OK;
}

int CThreadManager::StopAllThreads(CTimeValueWrapper* aTimeout) {
    LOG_ASSERT_RETURN(IsThreadEqual(m_mainThread->GetId(), GetCurrentThreadId()), RV_ERROR_FAILURE);
    for (CThreadWrapper* thread : GetAllThreads()) {
        if (!thread->IsStopped())
            thread->Stop(aTimeout);
    }
    return RV_OK;
}

int CThreadManager::JoinAllThreads() {
    LOG_ASSERT_RETURN(IsThreadEqual(m_mainThread->GetId(), GetCurrentThreadId()), RV_ERROR_FAILURE);
    for (CThreadWrapper* thread : GetAllThreads()) {
        if (thread->GetHandle() != INVALID_HANDLE_VALUE)
            thread->Join(kJoinTimeoutMs);
    }
    return RV_OK;
}

CThreadManager::ThreadMap* CThreadManager::GetMapOf(const CThreadWrapper& aThread) {
    switch (aThread.GetType()) {
    case TT_NETWORK:
        return &m_networkThreads;
    case TT_TASK:
        return &m_taskThreads;
    default:
        return nullptr;
    }
}

int CThreadManager::RegisterThread(CThreadWrapper* inThread) {
    LOG_ASSERT_RETURN(inThread, RV_ERROR_INVALID_ARG);
    CMutexGuardT guard(m_mutex);
    ThreadMap* threads = GetMapOf(*inThread);
    return !threads || threads->emplace(inThread->GetId(), inThread).second ? RV_OK : RV_ERROR_FOUND;
}

int CThreadManager::UnregisterThread(CThreadWrapper* inThread) {
    LOG_ASSERT_RETURN(inThread, RV_ERROR_INVALID_ARG);
    LOG_TRACE(LOG_INFO, "CThreadManager::UnregisterThread, thread id=" << inThread->GetId()
                                                                       << ", inThread=" << inThread
                                                                       << ", type=" << inThread->GetType());
    if (inThread->GetType() == TT_MAIN)
        return RV_OK;

    CMutexGuardT guard(m_mutex);
    ThreadMap* threads = GetMapOf(*inThread);
    return threads && threads->erase(inThread->GetId()) ? RV_OK : RV_ERROR_NOT_FOUND;
}

CThreadWrapper* CThreadManager::Find(const ThreadMap& aThreads, DWORD aThreadId) const {
    CMutexGuardT guard(m_mutex);
    const auto found = aThreads.find(aThreadId);
    return found == aThreads.end() ? nullptr : found->second;
}

CThreadWrapper* CThreadManager::GetCurrentThread() const {
    if (!m_mainThread || m_mainThread->IsCurrent())
        return m_mainThread;
    CThreadWrapper* thread = Find(m_networkThreads, GetCurrentThreadId());
    return thread ? thread : Find(m_taskThreads, GetCurrentThreadId());
}

CThreadWrapper* CThreadManager::GetNetworkThread(DWORD aThreadId) {
    CMutexGuardT guard(m_mutex);
    CThreadWrapper* thread = Find(m_networkThreads, aThreadId);
    const size_t size = m_networkThreads.size();
    guard.Unlock();

    if (thread)
        LOG_TRACE(LOG_INFO, "CThreadManager::GetNetworkThread, find thread=" << aThreadId);
    else
        LOG_TRACE(LOG_INFO,
                  "CThreadManager::GetNetworkThread, can't find thread=" << aThreadId << ", size=" << size);
    return thread;
}

CThreadWrapper* CThreadManager::GetTaskThread(DWORD aThreadId) {
    return Find(m_taskThreads, aThreadId);
}

void CThreadManager::GetNetworkThreadList(std::vector<CThreadWrapper*>& aThreads) const {
    CMutexGuardT guard(m_mutex);
    for (const auto& [id, thread] : m_networkThreads)
        aThreads.push_back(thread);
}

CThreadWrapper* CThreadManager::GetMainThread() {
    return m_mainThread;
}

CThreadWrapper* CThreadManager::GetDefaultNetworkThread() {
    return m_defaultNetworkThread;
}

std::vector<CThreadWrapper*> CThreadManager::GetAllThreads() const {
    CMutexGuardT guard(m_mutex);
    std::vector<CThreadWrapper*> threads;
    for (const auto& [id, thread] : m_taskThreads)
        threads.push_back(thread);
    GetNetworkThreadList(threads);
    return threads;
}

int CThreadManager::SocketStartup() {
    if (s_socketStarted)
        return RV_OK;

    WSADATA wsaData{};
    if (const int error = WSAStartup(kWinsockVersion, &wsaData)) {
        LOG_TRACE(LOG_ERROR, "CThreadManager::SocketStartup, WSAStartup() failed! err=" << error);
        return RV_ERROR_FAILURE;
    }
    s_socketStarted = true;

    if (wsaData.wVersion != kWinsockVersion) {
        LOG_TRACE(LOG_ERROR, "CThreadManager::SocketStartup, version error! wsaData.wVersion="
                                 << wsaData.wVersion << " wsaData.wVersion=" << wsaData.wVersion
                                 << " err=" << WSAGetLastError());
        SocketCleanup();
        return RV_ERROR_NOT_AVAILABLE;
    }
    LOG_TRACE(LOG_INFO, "CThreadManager::SocketStartup OK");
    return RV_OK;
}

int CThreadManager::SocketCleanup() {
    if (!std::exchange(s_socketStarted, false))
        return RV_OK;

    LOG_TRACE(LOG_INFO, "CThreadManager::SocketCleanup begin");
    if (WSACleanup() != 0) {
        LOG_TRACE(LOG_ERROR, "CThreadManager::SocketCleanup, WSACleanup() failed! err=" << WSAGetLastError());
        return RV_ERROR_UNEXPECTED;
    }
    return RV_OK;
}
