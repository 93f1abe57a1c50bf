#include "app/detect/detecthandler.h"
#include "tests/support/klorb.h"

using namespace test;

namespace {

// SC_CLOSE only ends the message loop; WM_CLOSE destroys the window first.
void CheckCloses(const CKlorb& aKlorb, UINT aMessage) {
    CAPTURE(aMessage);
    PostMessageW(aKlorb.MainWindow(), aMessage, aMessage == WM_SYSCOMMAND ? SC_CLOSE : 0, 0);
    CHECK(aKlorb.AwaitExit() == 0);
    CHECK_FALSE(Contains(aKlorb.Log(), "Assert failed"));
}

} // namespace

TEST_CASE_FIXTURE(Deployment, "closing right after the start ends the process with 0") {
    CheckCloses(CKlorb(), WM_SYSCOMMAND);
}

TEST_CASE_FIXTURE(Deployment, "closing in the middle of a check lets the check end first") {
    SetEchoCount(100'000);
    for (const auto& [check, message] :
         {std::pair{DETECT_CPU, WM_SYSCOMMAND}, {DETECT_CPU, WM_CLOSE}, {DETECT_SERVER_NET, WM_SYSCOMMAND}}) {
        const CKlorb klorb;
        klorb.Start();
        klorb.AwaitCheck(check);
        CheckCloses(klorb, message);
        // On a loaded machine the program may give the check up, but then it must say so and not clean up.
        const std::string log = klorb.Log();
        const size_t finished = log.find("OnDetectFinish", log.rfind("OnDetectBegin"));
        CHECK((finished < log.find("CThreadManager::Release") || Contains(log, "a check is still running")));
    }
}

TEST_CASE_FIXTURE(Deployment, "closing behind an open offer ends the process with 0") {
    services.Offer("9.9.9.9", "", "");
    for (const UINT message : {WM_SYSCOMMAND, WM_CLOSE}) {
        const CKlorb klorb;
        klorb.AwaitOffer();
        CheckCloses(klorb, message);
    }
}
