#pragma once

#include "tests/support/testing.h"

#include <winsock2.h>

#include <optional>
#include <string>

// Tests are Windows programs, but their peers are Linux programs. An agent in the sandbox runs shell
// commands for them, in the scratch folder and with tests/peers on the path.
namespace test {

// A running shell command. It is killed, with its children, when this object goes. Its standard error goes
// to the test's output. Waiting runs the message loop, so our own side keeps working meanwhile.
class CHostProcess {
public:
    explicit CHostProcess(const std::string& aCommand);
    CHostProcess(const CHostProcess&) = delete;
    CHostProcess& operator=(const CHostProcess&) = delete;
    ~CHostProcess();

    // Its standard output so far.
    const std::string& Output();
    [[nodiscard]] bool AwaitOutput(std::string_view aText, std::chrono::milliseconds aLimit = kPatience);

    bool HasEnded();

    // Gives the exit status, or fails the test when the command does not end in time.
    int Wait(std::chrono::milliseconds aLimit = kPatience);

private:
    void Collect();

    std::string m_command;
    SOCKET m_socket;
    std::string m_output;
    std::optional<int> m_status;
};

// A server that listens on a TCP or UDP port once it has been constructed; if not, the test fails.
class CPeer : public CHostProcess {
public:
    CPeer(const std::string& aCommand, int aPort);
};

// Runs a command to its end and gives its output. Any status but 0 fails the test.
std::string RunOnHost(const std::string& aCommand);

// An nftables rule, such as "tcp dport 80 drop", that holds for arriving packets while this object lives.
class CFirewallRule {
public:
    explicit CFirewallRule(const std::string& aRule);
    CFirewallRule(const CFirewallRule&) = delete;
    CFirewallRule& operator=(const CFirewallRule&) = delete;
    ~CFirewallRule();

private:
    std::string m_table;
};

// Makes a host name resolve to a loopback address for the rest of the test program.
void AddHostName(const std::string& aName, const std::string& aAddress = "127.0.0.1");

} // namespace test
