#include "Ravlin/proxy/pacrunner.h"

#include "Ravlin/proxy/autoconfigjsparser.h"
#include "Ravlin/proxy/pacwire.h"
#include "Ravlin/transport/tpmgr.h"
#include "Tesmor/handle.h"
#include "Tesmor/log.h"
#include "Tesmor/text.h"

#include <process.h>
#include <psapi.h>
#include <winternl.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// How often the evaluating process is looked at while it runs.
constexpr DWORD kWatchIntervalMs = 10;
// A process that was told to end is gone by then, or is past help.
constexpr DWORD kEndWaitMs = 5000;
constexpr UINT kExitEnded = 1;
// The bytes around the result: the start, the outcome and the result's length.
constexpr size_t kAnswerFraming = 6;
// The most of the evaluator's own log that is carried over.
constexpr DWORD kMaxRelayedLog = 1 << 20;

// What the system may lack, before Vista.
constexpr DWORD kExtendedStartupInfoPresent = 0x00080000;
constexpr DWORD_PTR kHandleListAttribute = 0x00020002;
using InitializeAttributeList = BOOL(WINAPI*)(void* aList, DWORD aCount, DWORD aFlags, SIZE_T* aSize);
using UpdateAttribute = BOOL(WINAPI*)(void* aList, DWORD aFlags, DWORD_PTR aAttribute, void* aValue,
                                      SIZE_T aSize, void* aPrevious, SIZE_T* aReturned);
using DeleteAttributeList = void(WINAPI*)(void* aList);
using QueryInformationProcess = NTSTATUS(NTAPI*)(HANDLE aProcess, PROCESSINFOCLASS aClass, void* aInformation,
                                                 ULONG aSize, ULONG* aReturned);
struct HandleListCalls {
    InitializeAttributeList initialize;
    UpdateAttribute update;
    DeleteAttributeList remove;
};
struct StartupInfoEx {
    STARTUPINFOW startup;
    void* attributes;
};

std::string GetLocalIpAddress() {
    std::vector<CStringWrapper> addresses;
    CTPMgr::Instance()->GetLocalIPList(addresses);
    return addresses.empty() ? "127.0.0.1" : addresses.front();
}

// The evaluator lies beside the module that holds this code.
std::wstring GetEvaluatorPath() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&GetEvaluatorPath), &module);
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(module, path.data(), MAX_PATH));
    return path.substr(0, path.rfind(L'\\') + 1) + AnsiToWide(kPacEvaluatorFileName);
}

// The evaluator logs into a file of its own, named for its process as every log is. Its lines move into this
// process's log, so that a script's failures are seen where its lookups are, and no file is left behind.
void RelayEvaluatorLog(DWORD aProcessId) {
    const std::wstring path = GetLogFilePath(GetEvaluatorPath(), aProcessId);
    std::string text(kMaxRelayedLog, '\0');
    DWORD read = 0;
    {
        const CKernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file || !ReadFile(file.Get(), text.data(), kMaxRelayedLog, &read, nullptr))
            return;
    }
    DeleteFileW(path.c_str());
    text.resize(read);
    for (const std::string_view line : Split(text, "\r\n")) {
        if (StartsWith(line, "["))
            LOG_TRACE(LOG_INFO, "RunPacScript, the evaluator logged " << line);
    }
}

// The private memory that the process has committed.
size_t GetCommitted(HANDLE aProcess) {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return GetProcessMemoryInfo(aProcess, &counters, sizeof counters) ? counters.PagefileUsage : 0;
}

std::wstring FormatHandle(HANDLE aHandle) {
    wchar_t text[kPacHandleDigits + 1];
    std::swprintf(text, std::size(text), L"%0*llX", kPacHandleDigits,
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(aHandle)));
    return text;
}

std::wstring MakeCommandLine(const std::wstring& aPath, HANDLE aQuestion, HANDLE aAnswer) {
    return L"\"" + aPath + L"\" " + FormatHandle(aQuestion) + L" " + FormatHandle(aAnswer);
}

// Puts the text in place of the placeholder in the command line of a process that has not run yet.
bool RewriteCommandLine(HANDLE aProcess, const std::wstring& aPlaceholder, const std::wstring& aText) {
    const auto query = GetModuleFunction<QueryInformationProcess>(GetModuleHandleW(L"ntdll.dll"),
                                                                  "NtQueryInformationProcess");
    PROCESS_BASIC_INFORMATION basic{};
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    if (!query || query(aProcess, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0 ||
        !ReadProcessMemory(aProcess, basic.PebBaseAddress, &peb, sizeof peb, nullptr) ||
        !ReadProcessMemory(aProcess, peb.ProcessParameters, &parameters, sizeof parameters, nullptr))
        return false;
    std::wstring line(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
    if (!ReadProcessMemory(aProcess, parameters.CommandLine.Buffer, line.data(),
                           parameters.CommandLine.Length, nullptr))
        return false;
    const size_t at = line.rfind(aPlaceholder);
    return at != std::wstring::npos && aText.size() == aPlaceholder.size() &&
           WriteProcessMemory(aProcess, parameters.CommandLine.Buffer + at, aText.data(),
                              aText.size() * sizeof(wchar_t), nullptr);
}

// Held by each evaluation for its whole life, so that only a few scripts take memory at once. Those that
// find none free wait their turn.
class CEvaluationSlot {
public:
    CEvaluationSlot() : m_slots(GetSlots()) { WaitForSingleObject(m_slots, INFINITE); }
    CEvaluationSlot(const CEvaluationSlot&) = delete;
    CEvaluationSlot& operator=(const CEvaluationSlot&) = delete;
    ~CEvaluationSlot() { ReleaseSemaphore(m_slots, 1, nullptr); }

private:
    static HANDLE GetSlots() {
        static std::atomic<HANDLE> s_slots{nullptr};
        if (HANDLE slots = s_slots.load())
            return slots;
        HANDLE fresh = CreateSemaphoreW(nullptr, kMaxPacEvaluations, kMaxPacEvaluations, nullptr);
        HANDLE made = nullptr;
        if (s_slots.compare_exchange_strong(made, fresh))
            return fresh;
        CloseHandle(fresh);
        return made;
    }

    const HANDLE m_slots;
};

// Writes the question on a thread of its own, which ends once the question is written or can't be: the
// evaluator holds the only end that reads, so its end breaks the pipe. The thread owns what it writes.
class CQuestionWriter {
public:
    CQuestionWriter(CKernelHandle aPipe, const std::string& aQuestion) {
        auto work = std::make_unique<Work>(Work{std::move(aPipe), aQuestion});
        m_thread.Reset(reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Write, work.get(), 0, nullptr)));
        if (m_thread)
            work.release();
    }
    CQuestionWriter(const CQuestionWriter&) = delete;
    CQuestionWriter& operator=(const CQuestionWriter&) = delete;
    ~CQuestionWriter() {
        if (m_thread && WaitForSingleObject(m_thread.Get(), kEndWaitMs) != WAIT_OBJECT_0)
            LOG_TRACE(LOG_ERROR, "RunPacScript, the question is still being written!");
    }

private:
    struct Work {
        CKernelHandle pipe;
        std::string question;
    };

    static unsigned __stdcall Write(void* aWork) {
        const std::unique_ptr<Work> work(static_cast<Work*>(aWork));
        for (std::string_view rest = work->question; !rest.empty();) {
            DWORD written = 0;
            if (!WriteFile(work->pipe.Get(), rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr))
                break;
            rest.remove_prefix(written);
        }
        return 0;
    }

    CKernelHandle m_thread;
};

// One evaluation in a process of its own, in a job that ends it should the program end first.
class CEvaluation {
public:
    PacScriptAnswer Run(const std::string& aQuestion, const std::string& aUrl);

private:
    bool Start(const std::string& aQuestion);
    bool Launch(HANDLE aQuestion, HANDLE aAnswer);
    bool LaunchWithHandleList(const HandleListCalls& aCalls, HANDLE aQuestion, HANDLE aAnswer);
    bool LaunchInheritingNothing(HANDLE aQuestion, HANDLE aAnswer);
    PacScriptAnswer Watch(const std::string& aUrl);
    // False when the process must be ended.
    bool Collect();
    bool HasScriptStarted() const { return !m_answer.empty() && m_answer[0] == kPacScriptStarts; }
    void End(const char* aWhat, const std::string& aUrl);
    PacScriptAnswer ReadAnswer() const;

    CKernelHandle m_job;
    CKernelHandle m_process;
    CKernelHandle m_thread;
    DWORD m_processId = 0;
    CKernelHandle m_answerPipe;
    std::optional<CQuestionWriter> m_writer;
    std::string m_answer;
    size_t m_peak = 0;
};

PacScriptAnswer CEvaluation::Run(const std::string& aQuestion, const std::string& aUrl) {
    // Without its evaluator the script can't be loaded, as without an engine. A system that is short of
    // something for a moment may fail one start, so a second one is made.
    if (!Start(aQuestion) && !Start(aQuestion))
        return {PacScriptAnswer::NOT_LOADED, {}};
    PacScriptAnswer answer = Watch(aUrl);
    m_writer.reset();
    RelayEvaluatorLog(m_processId);
    return answer;
}

bool CEvaluation::Start(const std::string& aQuestion) {
    if (m_process)
        TerminateProcess(m_process.Get(), kExitEnded);
    // Every end is made for this process alone; only the evaluator's two get into it.
    CKernelHandle questionRead, questionWrite, answerWrite;
    if (!CreatePipe(questionRead.Put(), questionWrite.Put(), nullptr, 0) ||
        !CreatePipe(m_answerPipe.Put(), answerWrite.Put(), nullptr, 0)) {
        const DWORD error = GetLastError();
        LOG_TRACE(LOG_ERROR, "RunPacScript, CreatePipe() failed! err=" << error);
        return false;
    }

    m_job.Reset(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_PROCESS_MEMORY |
        JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    limits.BasicLimitInformation.ActiveProcessLimit = 1;
    limits.ProcessMemoryLimit = kPacScriptMemoryLimit;
    if (!m_job ||
        !SetInformationJobObject(m_job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        const DWORD error = GetLastError();
        LOG_TRACE(LOG_ERROR, "RunPacScript, the job can't be made! err=" << error);
        return false;
    }

    if (!Launch(questionRead.Get(), answerWrite.Get()))
        return false;
    // The evaluator holds its ends now. Without this process's copies, its end breaks both pipes.
    questionRead.Reset();
    answerWrite.Reset();
    if (!AssignProcessToJobObject(m_job.Get(), m_process.Get())) {
        const DWORD error = GetLastError();
        LOG_TRACE(LOG_ERROR, "RunPacScript, AssignProcessToJobObject() failed! err=" << error);
        TerminateProcess(m_process.Get(), kExitEnded);
        return false;
    }
    ResumeThread(m_thread.Get());
    m_thread.Reset();
    m_writer.emplace(std::move(questionWrite), aQuestion);
    return true;
}

// Starts the evaluator suspended, with the two ends that it is given and nothing else of this process,
// whatever else this process has made inheritable.
bool CEvaluation::Launch(HANDLE aQuestion, HANDLE aAnswer) {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const HandleListCalls calls{
        GetModuleFunction<InitializeAttributeList>(kernel, "InitializeProcThreadAttributeList"),
        GetModuleFunction<UpdateAttribute>(kernel, "UpdateProcThreadAttribute"),
        GetModuleFunction<DeleteAttributeList>(kernel, "DeleteProcThreadAttributeList")};
    return calls.initialize && calls.update && calls.remove ? LaunchWithHandleList(calls, aQuestion, aAnswer)
                                                            : LaunchInheritingNothing(aQuestion, aAnswer);
}

bool CEvaluation::LaunchWithHandleList(const HandleListCalls& aCalls, HANDLE aQuestion, HANDLE aAnswer) {
    const auto [initialize, update, remove] = aCalls;
    SIZE_T size = 0;
    initialize(nullptr, 1, 0, &size);
    std::vector<uint64_t> list(size / sizeof(uint64_t) + 1);
    HANDLE handles[] = {aQuestion, aAnswer};
    if (!initialize(list.data(), 1, 0, &size)) {
        const DWORD error = GetLastError();
        LOG_TRACE(LOG_ERROR, "RunPacScript, InitializeProcThreadAttributeList() failed! err=" << error);
        return false;
    }
    const bool listed =
        SetHandleInformation(aQuestion, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) &&
        SetHandleInformation(aAnswer, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) &&
        update(list.data(), 0, kHandleListAttribute, handles, sizeof handles, nullptr, nullptr);
    StartupInfoEx startup{};
    startup.startup.cb = sizeof startup;
    startup.attributes = list.data();
    PROCESS_INFORMATION process{};
    const std::wstring path = GetEvaluatorPath();
    std::wstring commandLine = MakeCommandLine(path, aQuestion, aAnswer);
    const bool started =
        listed && CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 CREATE_SUSPENDED | CREATE_NO_WINDOW | kExtendedStartupInfoPresent, nullptr,
                                 nullptr, &startup.startup, &process);
    const DWORD error = GetLastError();
    remove(list.data());
    if (!started) {
        LOG_TRACE(LOG_ERROR, "RunPacScript, CreateProcess() failed! err=" << error << " path=" << path);
        return false;
    }
    m_process.Reset(process.hProcess);
    m_thread.Reset(process.hThread);
    m_processId = process.dwProcessId;
    return true;
}

// Before Vista nothing is inherited: the ends are copied into the suspended process, and its command line
// is written again to name them.
bool CEvaluation::LaunchInheritingNothing(HANDLE aQuestion, HANDLE aAnswer) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const std::wstring path = GetEvaluatorPath();
    const std::wstring placeholder = MakeCommandLine(L"", nullptr, nullptr).substr(3);
    std::wstring commandLine = L"\"" + path + L"\" " + placeholder;
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
        const DWORD error = GetLastError();
        LOG_TRACE(LOG_ERROR, "RunPacScript, CreateProcess() failed! err=" << error << " path=" << path);
        return false;
    }
    m_process.Reset(process.hProcess);
    m_thread.Reset(process.hThread);
    m_processId = process.dwProcessId;

    HANDLE question = nullptr;
    HANDLE answer = nullptr;
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, aQuestion, m_process.Get(), &question, 0, FALSE, DUPLICATE_SAME_ACCESS) ||
        !DuplicateHandle(self, aAnswer, m_process.Get(), &answer, 0, FALSE, DUPLICATE_SAME_ACCESS) ||
        !RewriteCommandLine(m_process.Get(), placeholder, MakeCommandLine(L"", question, answer).substr(3))) {
        const DWORD error = GetLastError();
        LOG_TRACE(LOG_ERROR, "RunPacScript, the evaluator can't be given its pipes! err=" << error);
        TerminateProcess(m_process.Get(), kExitEnded);
        return false;
    }
    return true;
}

// The evaluator has its time to start its engine; the script, from then on, has its own.
PacScriptAnswer CEvaluation::Watch(const std::string& aUrl) {
    DWORD started = GetTickCount();
    bool scriptStarted = false;
    for (;;) {
        const DWORD waited = WaitForSingleObject(m_process.Get(), kWatchIntervalMs);
        const bool withinBounds = Collect();
        if (!scriptStarted && HasScriptStarted()) {
            scriptStarted = true;
            started = GetTickCount();
            LOG_TRACE(LOG_INFO, "RunPacScript, the evaluator started the script, url=" << aUrl);
        }
        if (!withinBounds) {
            End(m_answer.size() > kMaxPacAnswerSize + kAnswerFraming
                    ? "RunPacScript, the script answered too much and was ended, url="
                    : "RunPacScript, the script took too much memory and was ended, url=",
                aUrl);
            return {scriptStarted ? PacScriptAnswer::OVERRAN : PacScriptAnswer::NOT_LOADED, {}};
        }
        if (waited == WAIT_OBJECT_0)
            break;
        if (GetTickCount() - started >= (scriptStarted ? kPacScriptTimeLimitMs : kPacEvaluatorStartLimitMs)) {
            if (!scriptStarted) {
                End("RunPacScript, the evaluator did not start in time and was ended, url=", aUrl);
                return {PacScriptAnswer::NOT_LOADED, {}};
            }
            End("RunPacScript, the script ran too long and was ended, url=", aUrl);
            return {PacScriptAnswer::OVERRAN, {}};
        }
    }
    // Where the job holds the memory to its limit, the script fails there instead of growing.
    if (scriptStarted && m_peak + kPacScriptMemorySlack >= kPacScriptMemoryLimit) {
        LOG_TRACE(LOG_WARN, "RunPacScript, the script reached its memory limit, url=" << aUrl);
        return {PacScriptAnswer::OVERRAN, {}};
    }
    return ReadAnswer();
}

bool CEvaluation::Collect() {
    m_peak = std::max(m_peak, GetCommitted(m_process.Get()));
    for (DWORD available = 0;
         PeekNamedPipe(m_answerPipe.Get(), nullptr, 0, nullptr, &available, nullptr) && available > 0;) {
        const size_t at = m_answer.size();
        m_answer.resize(at + available);
        DWORD read = 0;
        ReadFile(m_answerPipe.Get(), m_answer.data() + at, available, &read, nullptr);
        m_answer.resize(at + read);
        if (m_answer.size() > kMaxPacAnswerSize + kAnswerFraming)
            return false;
    }
    return m_peak <= kPacScriptMemoryLimit;
}

void CEvaluation::End(const char* aWhat, const std::string& aUrl) {
    LOG_TRACE(LOG_WARN, aWhat << aUrl << " committed=" << m_peak);
    TerminateProcess(m_process.Get(), kExitEnded);
    if (WaitForSingleObject(m_process.Get(), kEndWaitMs) != WAIT_OBJECT_0)
        LOG_TRACE(LOG_ERROR, "RunPacScript, the script's process does not end!");
}

PacScriptAnswer CEvaluation::ReadAnswer() const {
    std::string_view rest = m_answer;
    if (HasScriptStarted())
        rest.remove_prefix(1);
    if (rest.empty() || rest[0] < PacScriptAnswer::ANSWERED || rest[0] > PacScriptAnswer::FAILED)
        return {HasScriptStarted() ? PacScriptAnswer::FAILED : PacScriptAnswer::NOT_LOADED, {}};
    PacScriptAnswer answer;
    answer.outcome = static_cast<PacScriptAnswer::Outcome>(rest[0]);
    rest.remove_prefix(1);
    std::optional<std::string> result = UnpackPacText(rest);
    if (!result)
        return {};
    answer.result = std::move(*result);
    return answer;
}

} // namespace

CAutoConfigJSParser::CAutoConfigJSParser() : CAutoConfigJSParser(GetLocalIpAddress()) {}

PacScriptAnswer RunPacScript(const std::string& aScript, const std::string& aUrl, const std::string& aHost) {
    if (aScript.size() > kMaxPacScriptSize) {
        LOG_TRACE(LOG_WARN, "RunPacScript, the script is too big to be loaded, size=" << aScript.size());
        return {PacScriptAnswer::NOT_LOADED, {}};
    }
    const std::string question = PackPacTexts({aScript, aUrl, aHost, GetLocalIpAddress()});
    const CEvaluationSlot slot;
    return CEvaluation().Run(question, aUrl);
}
