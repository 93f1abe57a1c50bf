#pragma once

#include "Tesmor/handle.h"
#include "tests/support/testing.h"

#include <string>
#include <string_view>

// Plain loopback sockets, with which a test plays a peer byte for byte. Every wait runs the message loop, and
// fails the test when it lasts too long.
namespace test {

struct SocketTraits : HandleTraitsT<SOCKET> {
    static SOCKET Empty() { return INVALID_SOCKET; }
    static bool IsValid(SOCKET aSocket) { return aSocket != INVALID_SOCKET; }
    static void Close(SOCKET aSocket) { closesocket(aSocket); }
};

// It reads only while the test asks it to, so it also plays a peer that has stopped reading.
class CRawConnection {
public:
    static CRawConnection To(int aPort);

    // Gives up in silence when the other side has closed.
    void Send(std::string_view aBytes);

    // Up to and with the next empty line.
    std::string ReadHead();
    std::string Read(size_t aCount);
    std::string ReadToClose(std::chrono::milliseconds aLimit = kPatience);

    void Close() { m_socket.Reset(); }

private:
    friend class CRawListener;

    explicit CRawConnection(SOCKET aSocket);
    void Collect();

    CHandleT<SocketTraits> m_socket;
    std::string m_unread;
    bool m_peerClosed = false;
};

class CRawListener {
public:
    explicit CRawListener(int aPort);

    CRawConnection Accept();
    bool HasCaller() const;

private:
    CHandleT<SocketTraits> m_socket;
};

} // namespace test
