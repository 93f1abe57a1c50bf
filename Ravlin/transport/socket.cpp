#include "Ravlin/transport/socket.h"

#include <cerrno>

namespace {

int Checked(int aResult) {
    if (aResult == SOCKET_ERROR)
        errno = WSAGetLastError();
    return aResult;
}

const sockaddr* Generic(const CNetAddress& aAddress) {
    return reinterpret_cast<const sockaddr*>(&aAddress.GetSockAddr());
}

// The out arguments of a call that reports an address.
struct AddressBuffer {
    sockaddr* Generic() { return reinterpret_cast<sockaddr*>(&address); }

    sockaddr_in address{AF_INET, 0, {}, {}};
    int length = sizeof(address);
};

template <class Query>
int QueryAddress(Query aQuery, int aHandle, CNetAddress& aAddress) {
    AddressBuffer buffer;
    const int rv = Checked(aQuery(aHandle, buffer.Generic(), &buffer.length));
    if (rv == 0)
        aAddress = CNetAddress(buffer.address);
    return rv;
}

} // namespace

void CSocket::Attach(int aHandle) {
    CloseSocket(RV_OK);
    m_handle = aHandle;
}

int CSocket::OpenSocket(int aType) {
    CloseSocket(RV_OK);
    m_handle = Checked(static_cast<int>(socket(AF_INET, aType, 0)));
    WSADATA data;
    if (!IsOpen() && errno == WSANOTINITIALISED && WSAStartup(MAKEWORD(2, 2), &data) == 0)
        m_handle = Checked(static_cast<int>(socket(AF_INET, aType, 0)));
    return IsOpen() ? 0 : -1;
}

int CSocket::BindSocket(const CNetAddress& aLocal) {
    if (bind(m_handle, Generic(aLocal), sizeof(sockaddr_in)) == 0)
        return 0;
    const int error = WSAGetLastError();
    CloseSocket(RV_OK);
    errno = error;
    return -1;
}

int CSocket::Connect(const CNetAddress& aPeer) {
    if (aPeer.GetIpAddr() == INADDR_ANY) {
        errno = WSAEADDRNOTAVAIL;
        return -1;
    }
    return Checked(connect(m_handle, Generic(aPeer), sizeof(sockaddr_in)));
}

int CSocket::CloseSocket(int aReason) {
    if (!IsOpen())
        return 0;
    if (aReason == RV_OK)
        shutdown(m_handle, SD_SEND);
    return Checked(closesocket(Detach()));
}

int CSocket::ShutdownSend() {
    return Checked(shutdown(m_handle, SD_SEND));
}

int CSocket::SetNonBlocking() {
    u_long on = 1;
    return Checked(ioctlsocket(m_handle, FIONBIO, &on));
}

int CSocket::GetReadableBytes(DWORD& aCount) const {
    return Checked(ioctlsocket(m_handle, FIONREAD, &aCount));
}

int CSocket::SetSockOpt(int aLevel, int aName, int aValue) {
    return Checked(setsockopt(m_handle, aLevel, aName, reinterpret_cast<char*>(&aValue), sizeof(aValue)));
}

int CSocket::GetSockOpt(int aLevel, int aName, void* aValue, int aLength) const {
    return Checked(getsockopt(m_handle, aLevel, aName, static_cast<char*>(aValue), &aLength));
}

int CSocket::GetLocalAddr(CNetAddress& aAddress) const {
    return QueryAddress(getsockname, m_handle, aAddress);
}

int CSocket::GetPeerAddr(CNetAddress& aAddress) const {
    return QueryAddress(getpeername, m_handle, aAddress);
}

int CSocket::Receive(char* aBuffer, int aSize, int aFlags) {
    return Checked(recv(m_handle, aBuffer, aSize, aFlags));
}

int CTcpSocket::Listen(int aBacklog) {
    return Checked(listen(GetHandle(), aBacklog));
}

int CTcpSocket::Accept(CTcpSocket& aConnection, CNetAddress& aPeer) {
    AddressBuffer peer;
    const int handle = Checked(static_cast<int>(accept(GetHandle(), peer.Generic(), &peer.length)));
    if (handle == OS_INVALID_HANDLE)
        return -1;
    aConnection.Attach(handle);
    aPeer = CNetAddress(peer.address);
    return 0;
}

int CTcpSocket::SendV(iovec* aPieces, DWORD aCount) {
    DWORD sent = 0;
    const int rv =
        WSASend(GetHandle(), reinterpret_cast<WSABUF*>(aPieces), aCount, &sent, 0, nullptr, nullptr);
    return Checked(rv) == 0 ? static_cast<int>(sent) : -1;
}

int CUdpSocket::OpenUdpSocket(const CNetAddress& aLocal) {
    return OpenSocket(SOCK_DGRAM) == 0 ? BindSocket(aLocal) : -1;
}

int CUdpSocket::RecvFrom(char* aBuffer, int aSize, CNetAddress& aSource) {
    AddressBuffer source;
    const int count = Checked(recvfrom(GetHandle(), aBuffer, aSize, 0, source.Generic(), &source.length));
    aSource = CNetAddress(source.address);
    return count;
}

int CUdpSocket::SendVTo(iovec* aPieces, DWORD aCount, const CNetAddress& aPeer) {
    DWORD sent = 0;
    const int rv = WSASendTo(GetHandle(), reinterpret_cast<WSABUF*>(aPieces), aCount, &sent, 0,
                             Generic(aPeer), sizeof(sockaddr_in), nullptr, nullptr);
    return Checked(rv) == 0 ? static_cast<int>(sent) : -1;
}
