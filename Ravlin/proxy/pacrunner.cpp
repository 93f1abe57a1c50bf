#include "Ravlin/proxy/autoconfigjsparser.h"
#include "Ravlin/proxy/pacwire.h"
#include "Ravlin/transport/tpmgr.h"
#include "Tesmor/handle.h"
#include "Tesmor/log.h"
#include "Tesmor/text.h"

#include <psapi.h>

#include <string>
#include <vector>

namespace {

// How often the evaluating process is looked at while it runs.
constexpr DWORD kWatchIntervalMs = 10;
// A process that was told to end is gone by then, or is past help.
constexpr DWORD kEndWaitMs = 5000;
// More than any proxy list; a script that answers more is taken for one that overran.
constexpr size_t kMaxAnswerSize = 1 << 20;
constexpr UINT kExitEnded = 1;

std::string GetLocalIpAddress() {
    std::vector<CStringWrapper> addresses;
    CTPMgr::Instance()->GetLocalIPList(addresses);
    return addresses.empty() ? "127.0.0.1" : addresses.front();
}

// The most of the evaluator's own log that is carried over.
constexpr DWORD kMaxRelayedLog = 1 << 20;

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
    const std::wstring program = GetEvaluatorPath();
    const std::wstring path =
        program.substr(0, program.rfind(L'.')) + L"_" + AnsiToWide(std::to_string(aProcessId)) + L".vtx";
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

// One evaluation in a process of its own, in a job that ends it should the program end first.
class CEvaluation {
public:
    PacScriptAnswer Run(const std::string& aQuestion, const std::string& aUrl);

private:
    PacScriptAnswer Watch(const std::string& aUrl);
    bool Start(const std::string& aQuestion);
    // False when the process must be ended.
    bool Collect();
    void End(const char* aWhat, const std::string& aUrl);
    PacScriptAnswer ReadAnswer() const;

    CKernelHandle m_job;
    CKernelHandle m_process;
    DWORD m_processId = 0;
    CKernelHandle m_answerPipe;
    std::string m_answer;
    size_t m_peak = 0;
};

PacScriptAnswer CEvaluation::Run(const std::string& aQuestion, const std::string& aUrl) {
    // Without its evaluator the script can't be loaded, as without an engine. A system that is short of
    // something for a moment may fail one start, so a second one is made.
    if (!Start(aQuestion) && !Start(aQuestion))
        return {PacScriptAnswer::NOT_LOADED, {}};
    PacScriptAnswer answer = Watch(aUrl);
    RelayEvaluatorLog(m_processId);
    return answer;
}

PacScriptAnswer CEvaluation::Watch(const std::string& aUrl) {
    const DWORD started = GetTickCount();
    for (;;) {
        const DWORD waited = WaitForSingleObject(m_process.Get(), kWatchIntervalMs);
        if (!Collect()) {
            End("RunPacScript, the script took too much memory and was ended, url=", aUrl);
            return {PacScriptAnswer::OVERRAN, {}};
        }
        if (waited == WAIT_OBJECT_0)
            break;
        if (GetTickCount() - started >= kPacScriptTimeLimitMs) {
            End("RunPacScript, the script ran too long and was ended, url=", aUrl);
            return {PacScriptAnswer::OVERRAN, {}};
        }
    }
    // Where the job holds the memory to its limit, the script fails there instead of growing.
    if (m_peak + kPacScriptMemorySlack >= kPacScriptMemoryLimit) {
        LOG_TRACE(LOG_WARN, "RunPacScript, the script reached its memory limit, url=" << aUrl);
        return {PacScriptAnswer::OVERRAN, {}};
    }
    return ReadAnswer();
}

bool CEvaluation::Start(const std::string& aQuestion) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    CKernelHandle questionRead, questionWrite, answerWrite;
    // The question fits into the pipe at once, so writing it never waits for the process.
    const DWORD questionSize = static_cast<DWORD>(aQuestion.size() + 4096);
    if (!CreatePipe(questionRead.Put(), questionWrite.Put(), &inherited, questionSize) ||
        !CreatePipe(m_answerPipe.Put(), answerWrite.Put(), &inherited, 0) ||
        !SetHandleInformation(questionWrite.Get(), HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(m_answerPipe.Get(), HANDLE_FLAG_INHERIT, 0)) {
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

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = questionRead.Get();
    startup.hStdOutput = answerWrite.Get();
    PROCESS_INFORMATION process{};
    const std::wstring path = GetEvaluatorPath();
    std::wstring commandLine = L"\"" + path + L"\"";
    if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
        const DWORD error = GetLastError();
        LOG_TRACE(LOG_ERROR, "RunPacScript, CreateProcess() failed! err=" << error << " path=" << path);
        return false;
    }
    m_process.Reset(process.hProcess);
    m_processId = process.dwProcessId;
    const CKernelHandle thread(process.hThread);
    if (!AssignProcessToJobObject(m_job.Get(), m_process.Get())) {
        const DWORD error = GetLastError();
        LOG_TRACE(LOG_ERROR, "RunPacScript, AssignProcessToJobObject() failed! err=" << error);
        TerminateProcess(m_process.Get(), kExitEnded);
        return false;
    }
    ResumeThread(thread.Get());

    DWORD written = 0;
    return WriteFile(questionWrite.Get(), aQuestion.data(), static_cast<DWORD>(aQuestion.size()), &written,
                     nullptr) &&
           written == aQuestion.size();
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
        if (m_answer.size() > kMaxAnswerSize)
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
    if (rest.empty() || rest[0] < PacScriptAnswer::ANSWERED || rest[0] > PacScriptAnswer::FAILED)
        return {};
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
    const std::string question = PackPacTexts({aScript, aUrl, aHost, GetLocalIpAddress()});
    return CEvaluation().Run(question, aUrl);
}
