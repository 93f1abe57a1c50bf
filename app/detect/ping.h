#pragma once

#include "Tesmor/handle.h"
#include "Tesmor/platform.h"
#include "app/detect/icmpecho.h"

#include <cstdint>
#include <string>

// Sends ICMP echo requests to one host through a raw socket, which needs administrator rights.
// Its calls block, and belong to one thread.
class CPing {
public:
    // A signal on the stop event, which is borrowed, ends the wait for a reply.
    CPing(const std::string& aHost, HANDLE aStopEvent);

    // Resolves the host and opens the socket, unless that is done. Answers 1 when the pinger is ready.
    int Init();

    // Sends one request to an address in network order and, given aResult, waits two seconds for its reply.
    // Answers 1 when the reply came, or when none was asked for and the request went out.
    int PingCore(uint32_t aAddress, PingResult* aResult);

    const std::string& GetHost() const { return m_strHost; }

    // The host's address in network order; 0 until it is resolved.
    uint32_t GetAddress() const { return m_address.s_addr; }

private:
    struct SocketTraits {
        using Type = SOCKET;
        static SOCKET Empty() { return INVALID_SOCKET; }
        static bool IsValid(SOCKET aSocket) { return aSocket != INVALID_SOCKET; }
        static void Close(SOCKET aSocket) { closesocket(aSocket); }
    };

    const std::string m_strHost;
    const HANDLE m_stopEvent;
    in_addr m_address{};
    std::string m_strIP;
    CKernelHandle m_hSockEvent;
    CHandleT<SocketTraits> m_sock;
    bool m_bIsInitSucc = false;
};

// The clock of the time stamps, in milliseconds. It is finer than the tick count, from which it starts.
uint32_t GetPingTickCount();
