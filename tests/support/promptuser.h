#pragma once

#include "Ravlin/auth/resource.h"
#include "Tesmor/platform.h"
#include "tests/support/testing.h"

#include <deque>
#include <functional>
#include <string>
#include <utility>

namespace test {

// Plays the person in front of the credentials dialog, from the main thread's message loop. Each dialog that
// appears gets the next action; one that nobody expected is cancelled.
class CPromptUser {
public:
    using Action = std::function<void(HWND)>;

    CPromptUser() : m_timer(SetTimer(nullptr, 0, 20, OnTick)) { s_user = this; }
    CPromptUser(const CPromptUser&) = delete;
    CPromptUser& operator=(const CPromptUser&) = delete;

    ~CPromptUser() {
        KillTimer(nullptr, m_timer);
        s_user = nullptr;
    }

    static HWND FindDialog() {
        const HWND dialog = FindWindowA("#32770", nullptr);
        return dialog && IsWindowVisible(dialog) ? dialog : nullptr;
    }

    static void Press(HWND aDialog, int aButton) {
        PostMessageA(aDialog, WM_COMMAND, MAKEWPARAM(aButton, BN_CLICKED), 0);
    }

    static Action Types(const std::string& aUser, const std::string& aPassword) {
        return [=](HWND aDialog) {
            SetDlgItemTextA(aDialog, IDC_AUTH_USER, aUser.c_str());
            SetDlgItemTextA(aDialog, IDC_AUTH_PASSWORD, aPassword.c_str());
            Press(aDialog, IDOK);
        };
    }

    static void Cancels(HWND aDialog) { Press(aDialog, IDCANCEL); }

    std::deque<Action> actions;

    // The two lines of each dialog so far, as in "[127.0.0.1:3128|corp]".
    std::string seen;

private:
    static std::string Read(HWND aDialog, int aId) {
        char text[256] = "";
        GetDlgItemTextA(aDialog, aId, text, sizeof text);
        return text;
    }

    static void CALLBACK OnTick(HWND, UINT, UINT_PTR, DWORD) {
        const HWND dialog = FindDialog();
        if (!s_user || !dialog || GetPropA(dialog, "seen"))
            return;
        SetPropA(dialog, "seen", dialog);
        s_user->seen +=
            "[" + Read(dialog, IDC_AUTH_FIRST_LINE) + "|" + Read(dialog, IDC_AUTH_SECOND_LINE) + "]";

        Action action = Cancels;
        if (!s_user->actions.empty()) {
            action = std::move(s_user->actions.front());
            s_user->actions.pop_front();
        }
        // No exception may pass through the system's frames, and a dialog left open would never end the test.
        try {
            action(dialog);
        } catch (...) {
            Cancels(dialog);
        }
    }

    static inline CPromptUser* s_user = nullptr;
    const UINT_PTR m_timer;
};

} // namespace test
