#pragma once

#include "Tesmor/platform.h"
#include "app/detect/icmpecho.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// A raw ICMP socket as a pinger uses it, with the clock of its time stamps. The pinger's own is the system's;
// any other stands in for it. It belongs to the pinger's thread.
class IEchoSocket {
public:
    enum class Wake { Readable, Quiet, Stopped };

    virtual ~IEchoSocket() = default;

    // Sends a request to an address in network order.
    virtual bool Send(const EchoRequest& aRequest, uint32_t aAddress) = 0;

    // Waits up to the time for a datagram to be queued, or for the stop.
    virtual Wake Wait(DWORD aMilliseconds) = 0;

    // Takes the next queued datagram, which starts with its IP header, and gives its length: 0 for one too
    // long for the buffer, nothing when none is queued.
    virtual std::optional<int> Read(uint8_t* aBuffer, int aSize) = 0;

    // The time in milliseconds, on the clock of GetPingTickCount.
    virtual uint32_t Now() = 0;
};

// Sends ICMP echo requests to one host through a raw socket, which needs administrator rights.
// Its calls block, and belong to one thread.
class CPing {
public:
    // A signal on the stop event, which is borrowed, ends the wait for a reply.
    CPing(const std::string& aHost, HANDLE aStopEvent);

    // Pings through the given socket instead of opening one.
    CPing(const std::string& aHost, std::unique_ptr<IEchoSocket> aSocket);

    // Resolves the host and opens the socket, unless that is done. Answers 1 when the pinger is ready.
    int Init();

    // Sends one request to an address in network order and, given aResult, waits two seconds for its reply.
    // Answers 1 when the reply came, or when none was asked for and the request went out.
    int PingCore(uint32_t aAddress, PingResult* aResult);

    const std::string& GetHost() const { return m_strHost; }

    // The host's address in network order; 0 until it is resolved.
    uint32_t GetAddress() const { return m_address.s_addr; }

private:
    std::unique_ptr<IEchoSocket> OpenSocket() const;

    const std::string m_strHost;
    const HANDLE m_stopEvent = nullptr;
    in_addr m_address{};
    std::string m_strIP;
    std::unique_ptr<IEchoSocket> m_socket;
    bool m_bIsInitSucc = false;
};

// The clock of the time stamps, in milliseconds. It is finer than the tick count, from which it starts.
uint32_t GetPingTickCount();
