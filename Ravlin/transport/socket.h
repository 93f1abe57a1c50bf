#pragma once

#include "Ravlin/core/reactor.h"
#include "Ravlin/transport/netaddress.h"
#include "Tesmor/datapackage.h"

#include <utility>

// Owns one IPv4 socket, and closes it gracefully at its end. A call that fails gives -1 and leaves the
// Winsock error in errno; otherwise the result is 0, or the number of bytes moved.
class CSocket {
public:
    CSocket() = default;
    CSocket(CSocket&& aOther) noexcept : m_handle(aOther.Detach()) {}
    ~CSocket() { CloseSocket(RV_OK); }

    int GetHandle() const { return m_handle; }
    bool IsOpen() const { return m_handle != OS_INVALID_HANDLE; }

    // Takes over a socket, after closing the one held so far.
    void Attach(int aHandle);

    // Gives the socket up without closing it.
    int Detach() { return std::exchange(m_handle, OS_INVALID_HANDLE); }

    // Starts Winsock if nobody has.
    int OpenSocket(int aType);

    // A failure closes the socket.
    int BindSocket(const CNetAddress& aLocal);

    // 0.0.0.0 is refused on every system; some would take it for this machine.
    int Connect(const CNetAddress& aPeer);

    // With RV_OK the send side is shut down first. The socket is gone whatever the result.
    int CloseSocket(int aReason);
    int ShutdownSend();

    int SetNonBlocking();
    int GetReadableBytes(DWORD& aCount) const;
    int SetSockOpt(int aLevel, int aName, int aValue);
    int GetSockOpt(int aLevel, int aName, void* aValue, int aLength = sizeof(int)) const;
    int GetLocalAddr(CNetAddress& aAddress) const;
    int GetPeerAddr(CNetAddress& aAddress) const;
    int Receive(char* aBuffer, int aSize, int aFlags = 0);

private:
    int m_handle = OS_INVALID_HANDLE;
};

class CTcpSocket : public CSocket {
public:
    int Listen(int aBacklog);
    int Accept(CTcpSocket& aConnection, CNetAddress& aPeer);
    int SendV(iovec* aPieces, DWORD aCount);
};

class CUdpSocket : public CSocket {
public:
    int OpenUdpSocket(const CNetAddress& aLocal);

    // When the failure is an ICMP error, aSource is the peer that it concerns.
    int RecvFrom(char* aBuffer, int aSize, CNetAddress& aSource);

    int SendVTo(iovec* aPieces, DWORD aCount, const CNetAddress& aPeer);
};
