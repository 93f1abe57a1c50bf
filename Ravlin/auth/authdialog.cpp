#include "Ravlin/auth/authdialog.h"

#include "Ravlin/auth/resource.h"
#include "Ravlin/core/callmsg.h"
#include "Ravlin/core/module.h"
#include "Tesmor/log.h"

#include <algorithm>
#include <utility>

namespace {

// Only the dialog's own thread may end it.
constexpr UINT kInterruptMessage = WM_APP;

int ChooseTemplate() {
    const LANGID user = GetUserDefaultLangID();
    const LANGID language = user != 0 ? user : GetSystemDefaultLangID();
    return PRIMARYLANGID(language) == LANG_CHINESE ? IDD_AUTH_CHINESE : IDD_AUTH_ENGLISH;
}

std::string ReadField(HWND aDialog, int aId) {
    char text[1024] = "";
    GetDlgItemTextA(aDialog, aId, text, sizeof text);
    return text;
}

CThreadWrapper* GetCallingThread() {
    return CThreadManager::Instance()->GetCurrentThread();
}

} // namespace

int CGetAuthInfoWin32::GetAuthInfo(const std::string& aText, int aOneLine, std::string& aUser,
                                   std::string& aPassword, IObserver* aObserver) {
    CThreadWrapper* thread = GetCallingThread();
    LOG_ASSERT_RETURN(thread, AUTH_INFO_ERROR);
    const Question question{aText, aOneLine != 0};

    CMutexGuardT guard(m_mutex);
    m_waiters.remove_if([aObserver](const Waiter& aWaiter) { return aWaiter.observer == aObserver; });
    if (m_isOpen) {
        LOG_TRACE_THIS(LOG_WARN,
                       "CGetAuthInfoWin32::DoGetAuthInfo_i, dialog is popuping, m_dlgHwnd=" << m_dlgHwnd);
        if (aObserver)
            m_waiters.push_back({aObserver, thread->GetMsgQueue(), question, std::nullopt});
        return AUTH_INFO_QUEUED;
    }
    Open_l(question);
    guard.Unlock();

    const AuthInfoResult answer = DoGetAuthInfo_i();
    aUser = answer.user;
    aPassword = answer.password;
    return answer.result;
}

void CGetAuthInfoWin32::CancelAuthInfo(IObserver* aObserver) {
    CMutexGuardT guard(m_mutex);
    m_waiters.remove_if([aObserver](const Waiter& aWaiter) { return aWaiter.observer == aObserver; });
    m_isInterrupted = true;
    if (m_dlgHwnd)
        PostMessageA(m_dlgHwnd, kInterruptMessage, 0, 0);
}

INT_PTR CALLBACK CGetAuthInfoWin32::AuthInfoDialogProc(HWND aDialog, UINT aMessage, WPARAM aWParam,
                                                       LPARAM aLParam) {
    if (aMessage == WM_INITDIALOG) {
        SetWindowLongPtrA(aDialog, DWLP_USER, aLParam);
        reinterpret_cast<CGetAuthInfoWin32*>(aLParam)->OnInitDialog(aDialog);
        return FALSE;
    }

    const int command = aMessage == WM_COMMAND ? LOWORD(aWParam) : 0;
    if (command == IDOK)
        reinterpret_cast<CGetAuthInfoWin32*>(GetWindowLongPtrA(aDialog, DWLP_USER))->OnOk(aDialog);
    else if (command == IDCANCEL || aMessage == WM_CLOSE)
        EndDialog(aDialog, AUTH_INFO_CANCELLED);
    else if (aMessage == kInterruptMessage)
        EndDialog(aDialog, AUTH_INFO_INTERRUPTED);
    else
        return FALSE;
    SetWindowLongPtrA(aDialog, DWLP_MSGRESULT, 0);
    return TRUE;
}

void CGetAuthInfoWin32::OnInitDialog(HWND aDialog) {
    const std::string& text = m_question.text;
    const size_t cut = m_question.isOneLine ? std::string::npos : text.find('\n');
    SetDlgItemTextA(aDialog, IDC_AUTH_FIRST_LINE, text.substr(0, cut).c_str());
    SetDlgItemTextA(aDialog, IDC_AUTH_SECOND_LINE, cut == std::string::npos ? "" : &text[cut + 1]);
    SetFocus(GetDlgItem(aDialog, IDC_AUTH_USER));

    // Showing it anew brings it to the front.
    ShowWindow(aDialog, SW_HIDE);
    ShowWindow(aDialog, SW_SHOWNORMAL);

    CMutexGuardT guard(m_mutex);
    m_dlgHwnd = aDialog;
    if (m_isInterrupted)
        PostMessageA(aDialog, kInterruptMessage, 0, 0);
}

void CGetAuthInfoWin32::OnOk(HWND aDialog) {
    std::string user = ReadField(aDialog, IDC_AUTH_USER);
    if (user.empty())
        return;
    m_answer.user = std::move(user);
    m_answer.password = ReadField(aDialog, IDC_AUTH_PASSWORD);
    EndDialog(aDialog, AUTH_INFO_ENTERED);
}

void CGetAuthInfoWin32::Open_l(const Question& aQuestion) {
    if (aQuestion.GetHostPort() != m_question.GetHostPort())
        m_answer = {};
    m_question = aQuestion;
    m_isOpen = true;
    m_isInterrupted = false;
}

AuthInfoResult CGetAuthInfoWin32::DoGetAuthInfo_i() {
    // The wide form keeps the Chinese caption whatever the code page is.
    const INT_PTR end =
        DialogBoxParamW(GetRavlinModule(), MAKEINTRESOURCEW(ChooseTemplate()), GetDesktopWindow(),
                        AuthInfoDialogProc, reinterpret_cast<LPARAM>(this));
    if (end == -1) {
        const DWORD error = GetLastError();
        LOG_TRACE_THIS(LOG_ERROR, "CGetAuthInfoWin32::GetAuthInfoBlocked, nDlg=" << end << " err=" << error);
    }
    // WM_QUIT ends the dialog with 0.
    m_answer.result = end > 0 ? static_cast<int>(end) : AUTH_INFO_ERROR;

    CThreadWrapper* thread = GetCallingThread();
    CMutexGuardT guard(m_mutex);
    m_isOpen = false;
    m_dlgHwnd = nullptr;
    AnswerWaiters_l(thread->GetMsgQueue());
    PostCall(thread, [this] { DoCallback_i(); });
    return m_answer;
}

void CGetAuthInfoWin32::AnswerWaiters_l(const IMsgQueue* aQueue) {
    m_waiters.remove_if([aQueue](const Waiter& aWaiter) {
        if (aWaiter.answer || aWaiter.queue == aQueue)
            return false;
        LOG_TRACE(LOG_ERROR, "IGetAuthInfo::DoCallback_i, pEventQueue is not the same. pEventQueue="
                                 << aQueue << " second=" << aWaiter.queue);
        return true;
    });

    const bool hasUserAnswered =
        m_answer.result == AUTH_INFO_ENTERED || m_answer.result == AUTH_INFO_CANCELLED;
    for (Waiter& waiter : m_waiters) {
        if (waiter.answer)
            continue;
        if (waiter.question.GetHostPort() == m_question.GetHostPort())
            waiter.answer = m_answer;
        else if (!hasUserAnswered)
            waiter.answer = AuthInfoResult{m_answer.result, {}, {}};
    }
}

// Waiters leave the list one by one, as each notification may withdraw another.
void CGetAuthInfoWin32::DoCallback_i() {
    CThreadWrapper* thread = GetCallingThread();
    const auto isDue = [queue = thread->GetMsgQueue()](const Waiter& aWaiter) {
        return aWaiter.answer && aWaiter.queue == queue;
    };

    CMutexGuardT guard(m_mutex);
    for (;;) {
        const auto due = std::find_if(m_waiters.begin(), m_waiters.end(), isDue);
        if (due == m_waiters.end())
            break;
        Waiter waiter = std::move(*due);
        m_waiters.erase(due);
        guard.Unlock();
        waiter.observer->OnObserve(kAuthInfoTopic, &*waiter.answer);
        guard.Lock();
    }

    // A dialog opened from this message would hold up all the messages behind it.
    if (!m_waiters.empty() && thread->GetTimerQueue())
        thread->GetTimerQueue()->Schedule(this, nullptr, CTimeValueWrapper::s_zero, 1);
}

void CGetAuthInfoWin32::OnTimeout(const CTimeValueWrapper& /*aNow*/, void* /*aArg*/) {
    const IMsgQueue* queue = GetCallingThread()->GetMsgQueue();
    CMutexGuardT guard(m_mutex);
    const auto next = std::find_if(m_waiters.begin(), m_waiters.end(), [queue](const Waiter& aWaiter) {
        return !aWaiter.answer && aWaiter.queue == queue;
    });
    if (m_isOpen || next == m_waiters.end())
        return;
    Open_l(next->question);
    guard.Unlock();
    DoGetAuthInfo_i();
}
