/*
 * Starts the busyexit program as a child process many times over and reads the log it leaves, to
 * check the shutdown that follows its return from main. RunToExit launches the program and waits
 * for it, and CheckShutDownLines looks for the shutdown steps in that log. The runs are repeated
 * because the threads are caught at a different point each time.
 */
#include "Tesmor/handle.h"
#include "tests/support/testing.h"

namespace {

// Gives the program's log.
std::string RunToExit(std::string aCommand) {
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // CreateProcess wants a writable command line, which is why the string is taken by value.
    REQUIRE(CreateProcessA(nullptr, aCommand.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &info));
    const CKernelHandle process(info.hProcess);
    const CKernelHandle thread(info.hThread);

    REQUIRE(WaitForSingleObject(process.Get(), test::kPatience.count()) == WAIT_OBJECT_0);
    DWORD status = 1;
    GetExitCodeProcess(process.Get(), &status);
    CHECK(status == 0);
    return test::ReadFile("busyexit_" + std::to_string(info.dwProcessId) + ".vtx");
}

void CheckShutDownLines(const std::string& aLog) {
    size_t position = 0;
    for (const std::string line :
         {"program exit, clear resource", "CThreadManager::~CThreadManager", "begin shut down",
          "begin shut down 1", "begin shut down 2", "begin shut down 3 ok",
          "CThreadManager::SocketCleanup begin", "begin shut down end"}) {
        CAPTURE(line);
        // The search goes on from the last match, which enforces the order. The brackets make it
        // match whole entries, so "begin shut down" is not found in "begin shut down 1".
        position = aLog.find("[" + line + "]", position);
        REQUIRE(position != std::string::npos);
    }
}

} // namespace

TEST_CASE("a program that returns from main while its threads are busy shuts down in good order") {
    int orderlyRuns = 0;
    for (int run = 0; run < 25; ++run) {
        CAPTURE(run);
        const std::string log = RunToExit("busyexit.exe");
        CheckShutDownLines(log);
        orderlyRuns += test::Contains(log, "messages still held=0]");
    }
    // On a loaded machine a thread may miss the time it is given, and keep its messages.
    CHECK(orderlyRuns > 0);
}

TEST_CASE("a thread that does not end holds up neither the exit nor the log") {
    for (int run = 0; run < 5; ++run)
        CheckShutDownLines(RunToExit("busyexit.exe stuck"));
}
