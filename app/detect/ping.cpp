#include "app/detect/ping.h"

#include "Tesmor/log.h"

#include <atomic>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr uint32_t kReplyWaitMs = 2000;
constexpr DWORD kWaitSliceMs = 100;
constexpr int kLongestDatagram = 256;
// Far more than a second of a flood; a socket that is never empty must not keep the pinger from its work.
constexpr int kMostQueuedDatagrams = 20000;

// Every raw socket sees the replies to all of them, so the pingers of the process share one sequence.
std::atomic<uint16_t> s_lastSequence{0};

// What one wait for the socket brought.
struct Wait {
    bool signalled = false;
    int datagrams = 0;
    int lastLength = 0;
};

using Datagram = uint8_t[kLongestDatagram];

// Takes the next datagram off the socket and gives its length; nothing when none is queued. One too long
// for the buffer, which no reply of ours is, reads as empty.
std::optional<int> ReadDatagram(SOCKET aSocket, Datagram& aDatagram) {
    const int length = recv(aSocket, reinterpret_cast<char*>(aDatagram), sizeof(aDatagram), 0);
    if (length != SOCKET_ERROR)
        return length;
    return WSAGetLastError() == WSAEMSGSIZE ? std::optional(0) : std::nullopt;
}

// The socket sees all ICMP of the machine. What came during the pause would otherwise be read, and its
// reading time measured, before the next reply.
void DiscardQueued(SOCKET aSocket) {
    Datagram datagram;
    for (int i = 0; i < kMostQueuedDatagrams && ReadDatagram(aSocket, datagram); ++i) {
    }
}

int64_t ReadPerformanceCounterMs() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return counter.QuadPart / frequency.QuadPart * 1000 +
           counter.QuadPart % frequency.QuadPart * 1000 / frequency.QuadPart;
}

} // namespace

uint32_t GetPingTickCount() {
    // Not the wall clock: setting it in the middle of an echo would show as delay or loss.
    static const int64_t s_offset = GetTickCount() - ReadPerformanceCounterMs();
    return static_cast<uint32_t>(s_offset + ReadPerformanceCounterMs());
}

CPing::CPing(const std::string& aHost, HANDLE aStopEvent) : m_strHost(aHost), m_stopEvent(aStopEvent) {}

int CPing::Init() {
    if (m_bIsInitSucc)
        return 1;

    // An empty name would resolve to this computer, which answers perfectly.
    const hostent* host = m_strHost.empty() ? nullptr : gethostbyname(m_strHost.c_str());
    if (host && host->h_addr_list[0]) {
        std::memcpy(&m_address, host->h_addr_list[0], sizeof(m_address));
        m_strIP = inet_ntoa(m_address);
    }
    LOG_TRACE_THIS(LOG_INFO, "strIP = " << m_strIP << ", " << m_strHost);
    if (m_strIP.empty())
        return 0;

    m_hSockEvent.Reset(WSACreateEvent());
    m_sock.Reset(WSASocketW(AF_INET, SOCK_RAW, IPPROTO_ICMP, nullptr, 0, 0));
    if (!m_sock) {
        LOG_TRACE_THIS(LOG_INFO, "WSASocket FAILED err = " << WSAGetLastError());
        return 0;
    }
    m_bIsInitSucc = m_hSockEvent && WSAEventSelect(m_sock.Get(), m_hSockEvent.Get(), FD_READ) == 0;
    return m_bIsInitSucc;
}

int CPing::PingCore(uint32_t aAddress, PingResult* aResult) {
    LOG_TRACE_THIS(LOG_INFO, "CPing::PingCore" << m_strHost << ", m_bIsInitSucc = " << m_bIsInitSucc);
    if (aAddress == 0 || !m_bIsInitSucc)
        return 0;

    DiscardQueued(m_sock.Get());
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = aAddress;
    const auto identifier = static_cast<uint16_t>(GetCurrentProcessId());
    const uint16_t sequence = ++s_lastSequence;
    const uint32_t start = GetPingTickCount();
    const EchoRequest request = BuildEchoRequest(identifier, sequence, start);
    if (sendto(m_sock.Get(), reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()),
               0, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == SOCKET_ERROR) {
        LOG_TRACE_THIS(LOG_INFO, "CPing::PingCore sendto failed " << WSAGetLastError());
        return 0;
    }
    if (!aResult)
        return 1;

    // The waits are logged afterwards. Each line takes the log's lock and a write to the disk, and every
    // pinger is woken for the replies of all: in between, that would be measured as the server's delay.
    std::vector<Wait> waits;
    std::optional<PingResult> reply;
    const HANDLE events[] = {m_stopEvent, m_hSockEvent.Get()};
    while (!reply && GetPingTickCount() - start < kReplyWaitMs) {
        const DWORD woken = WaitForMultipleObjects(2, events, FALSE, kWaitSliceMs);
        Wait& wait = waits.emplace_back();
        if (woken == WAIT_TIMEOUT)
            continue;
        if (woken != WAIT_OBJECT_0 + 1)
            return 0;

        wait.signalled = true;
        WSANETWORKEVENTS happened{};
        WSAEnumNetworkEvents(m_sock.Get(), m_hSockEvent.Get(), &happened);
        if (!(happened.lNetworkEvents & FD_READ))
            continue;
        // All that is queued, as one wake for each datagram would leave ours behind the others.
        Datagram datagram;
        while (!reply && wait.datagrams < kMostQueuedDatagrams) {
            const std::optional<int> length = ReadDatagram(m_sock.Get(), datagram);
            if (!length)
                break;
            ++wait.datagrams;
            wait.lastLength = *length;
            reply = ParseEchoReply(datagram, *length, identifier, sequence, GetPingTickCount());
        }
    }

    for (const Wait& wait : waits) {
        LOG_TRACE_THIS(LOG_INFO, "CPing::PingCore wait");
        if (wait.signalled)
            LOG_TRACE_THIS(LOG_INFO, "CPing::PingCore wait success");
        if (wait.datagrams > 0) {
            LOG_TRACE_THIS(LOG_INFO, "CPing::PingCore recvfrom");
            LOG_TRACE_THIS(LOG_INFO, "CPing::PingCore recvfrom " << wait.lastLength << " (" << wait.datagrams
                                                                 << " datagrams)");
        }
    }
    if (!reply) {
        LOG_TRACE_THIS(LOG_INFO, "Ping Timeout " << m_strHost << ", " << m_strIP);
        return 0;
    }
    *aResult = *reply;
    return 1;
}
