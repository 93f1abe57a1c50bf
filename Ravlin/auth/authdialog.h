#pragma once

#include "Ravlin/auth/getauthinfo.h"
#include "Ravlin/core/timerqueue.h"
#include "Tesmor/mutex.h"
#include "Tesmor/platform.h"

#include <list>
#include <optional>
#include <string>

class IMsgQueue;

// The credentials dialog, in Chinese or English by the user's language. The process has one,
// CSingletonT<CGetAuthInfoWin32>.
class CGetAuthInfoWin32 final : public IGetAuthInfo, private ITimerHandler {
public:
    int GetAuthInfo(const std::string& aText, int aOneLine, std::string& aUser, std::string& aPassword,
                    IObserver* aObserver) override;
    void CancelAuthInfo(IObserver* aObserver) override;

private:
    struct Question {
        std::string GetHostPort() const { return text.substr(0, text.find('\n')); }

        std::string text;
        bool isOneLine = false;
    };

    struct Waiter {
        IObserver* observer;
        IMsgQueue* queue;
        Question question;
        std::optional<AuthInfoResult> answer;
    };

    static INT_PTR CALLBACK AuthInfoDialogProc(HWND aDialog, UINT aMessage, WPARAM aWParam, LPARAM aLParam);
    void OnInitDialog(HWND aDialog);
    void OnOk(HWND aDialog);

    void Open_l(const Question& aQuestion);
    AuthInfoResult DoGetAuthInfo_i();
    void AnswerWaiters_l(const IMsgQueue* aQueue);
    void DoCallback_i();

    // Prompts for a waiter that the last answer did not concern.
    void OnTimeout(const CTimeValueWrapper& aNow, void* aArg) override;

    CMutexWrapper m_mutex;
    std::list<Waiter> m_waiters;
    bool m_isOpen = false;
    bool m_isInterrupted = false;
    HWND m_dlgHwnd = nullptr;

    // These belong to the thread that has set m_isOpen. What was typed stays until another host is asked
    // about.
    Question m_question;
    AuthInfoResult m_answer;
};
