#include "app/detect/ping.h"

#include "Tesmor/handle.h"
#include "Tesmor/log.h"

#include <atomic>
#include <cstring>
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

// The socket sees all ICMP of the machine. What came during the pause would otherwise be read, and its
// reading time measured, before the next reply.
void DiscardQueued(IEchoSocket& aSocket) {
    Datagram datagram;
    for (int i = 0; i < kMostQueuedDatagrams && aSocket.Read(datagram, sizeof(datagram)); ++i) {
    }
}

int64_t ReadPerformanceCounterMs() {
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return counter.QuadPart / frequency.QuadPart * 1000 +
           counter.QuadPart % frequency.QuadPart * 1000 / frequency.QuadPart;
}

struct SocketTraits {
    using Type = SOCKET;
    static SOCKET Empty() { return INVALID_SOCKET; }
    static bool IsValid(SOCKET aSocket) { return aSocket != INVALID_SOCKET; }
    static void Close(SOCKET aSocket) { closesocket(aSocket); }
};

// The system's raw socket, selected for FD_READ on an event of its own.
class CRawEchoSocket final : public IEchoSocket {
public:
    CRawEchoSocket(CHandleT<SocketTraits> aSocket, CKernelHandle aEvent, HANDLE aStopEvent)
        : m_sock(std::move(aSocket)), m_event(std::move(aEvent)), m_stopEvent(aStopEvent) {}

    bool Send(const EchoRequest& aRequest, uint32_t aAddress) override {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = aAddress;
        return sendto(m_sock.Get(), reinterpret_cast<const char*>(aRequest.data()),
                      static_cast<int>(aRequest.size()), 0, reinterpret_cast<const sockaddr*>(&target),
                      sizeof(target)) != SOCKET_ERROR;
    }

    Wake Wait(DWORD aMilliseconds) override {
        const HANDLE events[] = {m_stopEvent, m_event.Get()};
        const DWORD woken = WaitForMultipleObjects(2, events, FALSE, aMilliseconds);
        if (woken == WAIT_TIMEOUT)
            return Wake::Quiet;
        if (woken != WAIT_OBJECT_0 + 1)
            return Wake::Stopped;
        WSANETWORKEVENTS happened{};
        WSAEnumNetworkEvents(m_sock.Get(), m_event.Get(), &happened);
        return happened.lNetworkEvents & FD_READ ? Wake::Readable : Wake::Quiet;
    }

    // Windows answers a datagram too long for the buffer, which no reply of ours is, with WSAEMSGSIZE.
    std::optional<int> Read(uint8_t* aBuffer, int aSize) override {
        const int length = recv(m_sock.Get(), reinterpret_cast<char*>(aBuffer), aSize, 0);
        if (length != SOCKET_ERROR)
            return length;
        return WSAGetLastError() == WSAEMSGSIZE ? std::optional(0) : std::nullopt;
    }

    uint32_t Now() override { return GetPingTickCount(); }

private:
    const CHandleT<SocketTraits> m_sock;
    const CKernelHandle m_event;
    const HANDLE m_stopEvent;
};

} // namespace

uint32_t GetPingTickCount() {
    // Not the wall clock: setting it in the middle of an echo would show as delay or loss.
    static const int64_t s_offset = GetTickCount() - ReadPerformanceCounterMs();
    return static_cast<uint32_t>(s_offset + ReadPerformanceCounterMs());
}

CPing::CPing(const std::string& aHost, HANDLE aStopEvent) : m_strHost(aHost), m_stopEvent(aStopEvent) {}

CPing::CPing(const std::string& aHost, std::unique_ptr<IEchoSocket> aSocket)
    : m_strHost(aHost), m_socket(std::move(aSocket)) {}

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

    if (!m_socket)
        m_socket = OpenSocket();
    m_bIsInitSucc = m_socket != nullptr;
    return m_bIsInitSucc;
}

std::unique_ptr<IEchoSocket> CPing::OpenSocket() const {
    CKernelHandle event(WSACreateEvent());
    CHandleT<SocketTraits> sock(WSASocketW(AF_INET, SOCK_RAW, IPPROTO_ICMP, nullptr, 0, 0));
    if (!sock) {
        LOG_TRACE_THIS(LOG_INFO, "WSASocket FAILED err = " << WSAGetLastError());
        return nullptr;
    }
    if (!event || WSAEventSelect(sock.Get(), event.Get(), FD_READ) != 0)
        return nullptr;
    return std::make_unique<CRawEchoSocket>(std::move(sock), std::move(event), m_stopEvent);
}

int CPing::PingCore(uint32_t aAddress, PingResult* aResult) {
    LOG_TRACE_THIS(LOG_INFO, "CPing::PingCore" << m_strHost << ", m_bIsInitSucc = " << m_bIsInitSucc);
    if (aAddress == 0 || !m_bIsInitSucc)
        return 0;

    IEchoSocket& socket = *m_socket;
    DiscardQueued(socket);
    const auto identifier = static_cast<uint16_t>(GetCurrentProcessId());
    const uint16_t sequence = ++s_lastSequence;
    const uint32_t start = socket.Now();
    if (!socket.Send(BuildEchoRequest(identifier, sequence, start), aAddress)) {
        LOG_TRACE_THIS(LOG_INFO, "CPing::PingCore sendto failed " << WSAGetLastError());
        return 0;
    }
    if (!aResult)
        return 1;

    // The waits are logged afterwards. Each line takes the log's lock and a write to the disk, and every
    // pinger is woken for the replies of all: in between, that would be measured as the server's delay.
    std::vector<Wait> waits;
    std::optional<PingResult> reply;
    while (!reply && socket.Now() - start < kReplyWaitMs) {
        const IEchoSocket::Wake woken = socket.Wait(kWaitSliceMs);
        Wait& wait = waits.emplace_back();
        if (woken == IEchoSocket::Wake::Stopped)
            return 0;
        if (woken == IEchoSocket::Wake::Quiet)
            continue;

        wait.signalled = true;
        // All that is queued, as one wake for each datagram would leave ours behind the others. Each is
        // stamped when it is read: the reply may have come long after the wake.
        Datagram datagram;
        while (!reply && wait.datagrams < kMostQueuedDatagrams) {
            const std::optional<int> length = socket.Read(datagram, sizeof(datagram));
            if (!length)
                break;
            ++wait.datagrams;
            wait.lastLength = *length;
            reply = ParseEchoReply(datagram, *length, identifier, sequence, socket.Now());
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
