/*
 * Opens TCP sockets on the loopback address and moves bytes through them without stalling the
 * message loop. Connections are non-blocking: sending and receiving are retried inside PumpUntil,
 * so windows and timers of the same thread keep running meanwhile. Received bytes gather in one
 * buffer, from which the read methods take their share and leave the rest for the next call.
 */
#include "tests/support/rawsocket.h"

#include <utility>

namespace test {
namespace {

constexpr size_t kPieceSize = 64 * 1024;

SOCKET OpenSocket() {
    WSADATA data;
    REQUIRE(WSAStartup(MAKEWORD(2, 2), &data) == 0);
    return socket(AF_INET, SOCK_STREAM, 0);
}

int CallWithAddress(int(WSAAPI* aCall)(SOCKET, const sockaddr*, int), SOCKET aSocket, int aPort) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(aPort));
    return aCall(aSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

void SwitchOn(SOCKET aSocket, int aLevel, int aOption) {
    const BOOL on = TRUE;
    setsockopt(aSocket, aLevel, aOption, reinterpret_cast<const char*>(&on), sizeof on);
}

} // namespace

CRawConnection CRawConnection::To(int aPort) {
    const SOCKET connection = OpenSocket();
    // Connects while the socket still blocks; a non-blocking one would report WSAEWOULDBLOCK here
    // instead of 0.
    REQUIRE(CallWithAddress(connect, connection, aPort) == 0);
    return CRawConnection(connection);
}

CRawConnection::CRawConnection(SOCKET aSocket) : m_socket(aSocket) {
    u_long nonBlocking = 1;
    REQUIRE(ioctlsocket(aSocket, FIONBIO, &nonBlocking) == 0);
    SwitchOn(aSocket, IPPROTO_TCP, TCP_NODELAY);
}

void CRawConnection::Send(std::string_view aBytes) {
    // The lambda shortens aBytes itself, so a retry after a full send buffer resumes where the
    // last one stopped.
    REQUIRE(PumpUntil([&] {
        while (!aBytes.empty()) {
            const int sent = send(m_socket.Get(), aBytes.data(), aBytes.substr(0, kPieceSize).size(), 0);
            if (sent < 0)
                return WSAGetLastError() != WSAEWOULDBLOCK;
            aBytes.remove_prefix(sent);
        }
        return true;
    }));
}

std::string CRawConnection::ReadHead() {
    constexpr std::string_view kEnd = "\r\n\r\n";
    REQUIRE(PumpUntil([&] { return Collect(), m_peerClosed || Contains(m_unread, kEnd); }));
    REQUIRE(Contains(m_unread, kEnd));
    // With "A\r\n\r\nxy" the end is found at 1, so 1 + 4 = 5 bytes are returned and "xy" stays
    // unread.
    return Read(m_unread.find(kEnd) + kEnd.size());
}

std::string CRawConnection::Read(size_t aCount) {
    // After an early close this returns fewer than aCount bytes.
    REQUIRE(PumpUntil([&] { return Collect(), m_peerClosed || m_unread.size() >= aCount; }));
    std::string bytes = m_unread.substr(0, aCount);
    m_unread.erase(0, aCount);
    return bytes;
}

std::string CRawConnection::ReadToClose(std::chrono::milliseconds aLimit) {
    REQUIRE(PumpUntil([&] { return Collect(), m_peerClosed; }, aLimit));
    return std::exchange(m_unread, {});
}

void CRawConnection::Collect() {
    char piece[kPieceSize];
    int count;
    while ((count = recv(m_socket.Get(), piece, sizeof piece, 0)) > 0)
        m_unread.append(piece, count);
    // 0 is an orderly close. An error of WSAEWOULDBLOCK only means that nothing more has arrived
    // yet; any other counts as closed.
    m_peerClosed = count == 0 || WSAGetLastError() != WSAEWOULDBLOCK;
}

CRawListener::CRawListener(int aPort) : m_socket(OpenSocket()) {
    SwitchOn(m_socket.Get(), SOL_SOCKET, SO_REUSEADDR);
    REQUIRE(CallWithAddress(bind, m_socket.Get(), aPort) == 0);
    REQUIRE(listen(m_socket.Get(), SOMAXCONN) == 0);
}

CRawConnection CRawListener::Accept() {
    // The listening socket blocks, so accept has to wait until select has seen a caller.
    REQUIRE(PumpUntil([&] { return HasCaller(); }));
    return CRawConnection(accept(m_socket.Get(), nullptr, nullptr));
}

bool CRawListener::HasCaller() const {
    fd_set readable{1, {m_socket.Get()}};
    timeval now{};
    return select(0, &readable, nullptr, nullptr, &now) > 0;
}

} // namespace test
