#include "tests/support/host.h"

namespace test {
namespace {

// Where hostagent.py listens.
constexpr char kAgentAddress[] = "127.255.255.254";
constexpr u_short kAgentPort = 64999;

SOCKET ConnectToAgent() {
    WSADATA data;
    static const int started = WSAStartup(MAKEWORD(2, 2), &data);
    sockaddr_in agent{};
    agent.sin_family = AF_INET;
    agent.sin_addr.s_addr = inet_addr(kAgentAddress);
    agent.sin_port = htons(kAgentPort);
    const SOCKET connection = socket(AF_INET, SOCK_STREAM, 0);
    if (started != 0 || connect(connection, reinterpret_cast<sockaddr*>(&agent), sizeof agent) != 0)
        FAIL("the host agent does not answer; run this test through ./dev test");
    SetHandleInformation(reinterpret_cast<HANDLE>(connection), HANDLE_FLAG_INHERIT, 0);
    return connection;
}

} // namespace

CHostProcess::CHostProcess(const std::string& aCommand) : m_command(aCommand), m_socket(ConnectToAgent()) {
    send(m_socket, aCommand.c_str(), static_cast<int>(aCommand.size() + 1), 0);
    u_long nonBlocking = 1;
    ioctlsocket(m_socket, FIONBIO, &nonBlocking);
}

CHostProcess::~CHostProcess() {
    shutdown(m_socket, SD_SEND);
    if (!WaitUntil([this] { return HasEnded(); }))
        FAIL_CHECK("cannot end: ", m_command);
    closesocket(m_socket);
}

const std::string& CHostProcess::Output() {
    Collect();
    return m_output;
}

bool CHostProcess::AwaitOutput(std::string_view aText, std::chrono::milliseconds aLimit) {
    return PumpUntil([&] { return HasEnded() || Contains(m_output, aText); }, aLimit) &&
           Contains(m_output, aText);
}

bool CHostProcess::HasEnded() {
    Collect();
    return m_status.has_value();
}

int CHostProcess::Wait(std::chrono::milliseconds aLimit) {
    if (!PumpUntil([this] { return HasEnded(); }, aLimit))
        FAIL("still running: ", m_command, "\n", m_output);
    return *m_status;
}

// The agent follows the output with a NUL and the status, and closes.
void CHostProcess::Collect() {
    char buffer[16384];
    while (!m_status) {
        const int count = recv(m_socket, buffer, sizeof buffer, 0);
        if (count > 0) {
            m_output.append(buffer, count);
        } else if (count < 0 && WSAGetLastError() == WSAEWOULDBLOCK) {
            return;
        } else if (const size_t end = m_output.rfind('\0'); count == 0 && end != std::string::npos) {
            m_status = std::stoi(m_output.substr(end + 1));
            m_output.resize(end);
        } else {
            m_status = -1;
        }
    }
}

CPeer::CPeer(const std::string& aCommand, int aPort) : CHostProcess(aCommand) {
    CHostProcess watcher("until ss -Hlntu 'sport = " + std::to_string(aPort) +
                         "' | grep -q .; do sleep 0.05; done");
    if (!PumpUntil([&] { return watcher.HasEnded() || HasEnded(); }) || HasEnded())
        FAIL("the peer did not start: ", aCommand, "\n", Output());
}

std::string RunOnHost(const std::string& aCommand) {
    CHostProcess process(aCommand);
    if (const int status = process.Wait(); status != 0)
        FAIL("status ", status, " from: ", aCommand, "\n", process.Output());
    return process.Output();
}

CFirewallRule::CFirewallRule(const std::string& aRule) {
    static int count = 0;
    m_table = "rule" + std::to_string(++count);
    RunOnHost("nft 'add table ip " + m_table + " { chain input { type filter hook input priority 0; " +
              aRule + "; }; }'");
}

CFirewallRule::~CFirewallRule() {
    CHostProcess removal("nft delete table ip " + m_table);
    CHECK(WaitUntil([&] { return removal.HasEnded(); }));
}

void AddHostName(const std::string& aName, const std::string& aAddress) {
    RunOnHost("echo '" + aAddress + " " + aName + "' >>/etc/hosts");
}

} // namespace test
