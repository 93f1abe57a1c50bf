#include "Ravlin/auth/authdialog.h"
#include "Ravlin/core/singleton.h"
#include "tests/support/importhook.h"
#include "tests/support/promptuser.h"
#include "tests/support/ravlin.h"
#include "tests/support/screenshot.h"

#include <cstdlib>

namespace {

const std::string kProxy = "10.0.0.1:8080\ncorp";

// Writes down each answer as "result user password".
struct Asker : IObserver {
    std::string Ask(const std::string& aText, int aOneLine = 0) {
        AuthInfoResult answer;
        answer.result = CSingletonT<CGetAuthInfoWin32>::Instance()->GetAuthInfo(aText, aOneLine, answer.user,
                                                                                answer.password, this);
        return Describe(answer);
    }

    void Withdraw() { CSingletonT<CGetAuthInfoWin32>::Instance()->CancelAuthInfo(this); }

    void OnObserve(const char* aTopic, void* aData) override {
        CHECK(std::string(aTopic) == "AuthInfoGetter");
        heard += Describe(*static_cast<AuthInfoResult*>(aData));
    }

    std::string AwaitAnswer() {
        CHECK(test::PumpUntil([&] { return !heard.empty(); }));
        return heard;
    }

    static std::string Describe(const AuthInfoResult& aAnswer) {
        return std::to_string(aAnswer.result) +
               (aAnswer.user.empty() ? "" : " " + aAnswer.user + " " + aAnswer.password);
    }

    std::string heard;
};

struct Prompt : test::CPromptUser {
    Prompt() { test::StartRavlin(); }

    Asker first, same, other;
};

} // namespace

TEST_CASE_FIXTURE(Prompt, "the dialog speaks the user's language, and takes what is typed at the keyboard") {
    static LANGID s_language;
    decltype(GetUserDefaultLangID)* real;
    const test::CImportHook hook(nullptr, "GetUserDefaultLangID", real, []() WINAPI { return s_language; });

    std::wstring caption;
    std::string name;
    SUBCASE("English") {
        s_language = MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT), caption = L"Authentication", name = "en";
    }
    SUBCASE("Chinese") {
        s_language = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL), caption = L"需要认证",
        name = "zh";
    }
    actions = {[&](HWND aDialog) {
        wchar_t text[64];
        GetWindowTextW(aDialog, text, ARRAYSIZE(text));
        CHECK((text == caption));

        // Without a name, OK does nothing.
        SendMessageA(aDialog, WM_COMMAND, IDOK, 0);
        for (const char c : std::string("alice"))
            SendMessageA(GetFocus(), WM_CHAR, c, 0);
        SendMessageA(aDialog, WM_NEXTDLGCTL, 0, FALSE);
        for (const char c : std::string("secret"))
            SendMessageA(GetFocus(), WM_CHAR, c, 0);
        CHECK(SendMessageA(GetFocus(), EM_GETPASSWORDCHAR, 0, 0) != 0);
        if (const char* folder = std::getenv("KLORB_SCREENSHOTS"))
            test::SaveScreenshot(aDialog, folder + ("/prompt-" + name + ".png"));
        PostMessageA(GetFocus(), WM_KEYDOWN, VK_RETURN, 0);
    }};
    CHECK(first.Ask(kProxy) == "1 alice secret");
    CHECK(seen == "[10.0.0.1:8080|corp]");
}

TEST_CASE_FIXTURE(Prompt, "cancelling or closing gives away nothing that was typed for another host") {
    actions = {Types("alice", "secret"), Cancels,
               [](HWND aDialog) { PostMessageA(aDialog, WM_CLOSE, 0, 0); }};
    CHECK(first.Ask("a:1\n", 1) == "1 alice secret");
    CHECK(first.Ask("a:1") == "2 alice secret");
    CHECK(first.Ask("a:2\nr") == "2");
    CHECK(seen == "[a:1\n|][a:1|][a:2|r]");
}

TEST_CASE_FIXTURE(Prompt,
                  "a waiter shares the answer for its host and port, and any other gets its own prompt") {
    Asker elsewhere;
    const test::CTaskThread task;
    actions = {[&](HWND aDialog) {
                   CHECK(other.Ask("10.0.0.1:81\nlab") == "5");
                   CHECK(same.Ask(kProxy) == "5");
                   CHECK(same.Ask(kProxy) == "5");
                   CHECK(test::RunOn(task, [&] { return elsewhere.Ask(kProxy); }) == "5");
                   Types("alice", "secret")(aDialog);
               },
               Types("bob", "his own")};
    CHECK(first.Ask(kProxy) == "1 alice secret");
    CHECK(other.AwaitAnswer() == "1 bob his own");
    CHECK(same.heard == "1 alice secret");
    CHECK(first.heard + elsewhere.heard == "");
    CHECK(seen == "[10.0.0.1:8080|corp][10.0.0.1:81|lab]");
}

TEST_CASE_FIXTURE(Prompt, "a waiter that withdraws, from whichever thread, interrupts the others") {
    actions = {[&](HWND) {
        same.Ask("b:1\n");
        other.Ask("b:2\n");
        test::RunOnNetworkThread([&] { same.Withdraw(); });
    }};
    CHECK(first.Ask("b:1\n") == "3");
    CHECK(other.AwaitAnswer() == "3");
    CHECK(same.heard == "");
}
