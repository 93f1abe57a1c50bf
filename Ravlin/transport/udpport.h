#pragma once

#include "Ravlin/core/deferreddelete.h"
#include "Ravlin/core/singleton.h"
#include "Ravlin/transport/socket.h"
#include "Ravlin/transport/transportinterface.h"
#include "Tesmor/smartpointer.h"

#include <cstdint>
#include <unordered_map>

class CUdpPortManager;
class CUdpTransport;

// An address and a port as the key of a table.
using UdpPortKey = std::uint64_t;

// One UDP socket, shared by one transport for each peer. While it listens, a datagram from an unknown peer
// makes a new transport. It lives on the network thread that made it, and closes as soon as it has neither a
// listener nor a transport.
class CUdpPort final : public CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>, public IEventHandler {
public:
    explicit CUdpPort(CUdpPortManager& aManager);
    ~CUdpPort() override;

    // With a peer, a local address of 0.0.0.0 is reported as that of the interface which leads there.
    int Open(const CNetAddress& aLocal, const CNetAddress* aPeer);
    void Close();

    // RV_ERROR_FOUND if the peer already has a transport.
    int Connect(const CNetAddress& aPeer, CSmartPointerT<CUdpTransport>& aTransport);

    int StartListen(IAcceptorConnectorSink* aSink, IAcceptor* aAcceptor);

    // Closes the transports that listening made, whose sinks hear OnDisconnect; those made by Connect stay.
    int StopListen();

    void RemoveTransport(const CNetAddress& aPeer);

    CThreadWrapper* GetNetworkThread() const { return m_thread; }
    const CNetAddress& GetLocalAddr() const { return m_local; }
    CUdpSocket& GetSocket() { return m_socket; }
    iovec* GetGatherArray() const { return m_gatherArray; }

    int GetHandle() const override { return m_socket.GetHandle(); }
    int OnInput(int aHandle) override;
    int OnOutput(int /*aHandle*/) override { return kHandled; }
    int OnClose(int aHandle, int aMask) override;

private:
    int LearnLocalAddr(const CNetAddress* aPeer);
    CUdpTransport* FindTransport(const CNetAddress& aPeer) const;
    CSmartPointerT<CUdpTransport> AddTransport(const CNetAddress& aPeer, bool aIsPassive);
    void AcceptPeer(const CNetAddress& aPeer, int aDatagramSize);

    // The visit may close any transport.
    template <class Visit>
    void ForEachTransport(Visit aVisit);

    CUdpPortManager& m_manager;
    CThreadWrapper* const m_thread;
    iovec* m_gatherArray = nullptr;
    char* m_receiveBuffer = nullptr;
    CUdpSocket m_socket;
    bool m_isRegistered = false;
    CNetAddress m_local;
    IAcceptor* m_acceptor = nullptr;
    IAcceptorConnectorSink* m_sink = nullptr;

    // Borrowed: a transport removes itself when it closes, at the latest with its last reference.
    std::unordered_map<UdpPortKey, CUdpTransport*> m_transports;
};

// The process's open UDP ports by local address. Any network thread may call it, but a port serves only the
// thread that opened it: others get RV_ERROR_THREAD_NOT_MATCH.
class CUdpPortManager {
public:
    static CUdpPortManager* Instance() { return CSingletonT<CUdpPortManager>::Instance(); }

    // Without a local address, the connection gets a port of its own.
    int Connect(CSmartPointerT<CUdpTransport>& aTransport, const CNetAddress& aPeer,
                const CNetAddress* aLocal);

    // Changes aLocal to the address in use, which differs when the system chose the port.
    int StartListen(CNetAddress& aLocal, IAcceptor* aAcceptor, IAcceptorConnectorSink* aSink);
    int StopListen(const CNetAddress& aLocal);

    void RemovePort(CUdpPort* aPort);

private:
    int FindOrOpen_l(const CNetAddress& aLocal, const CNetAddress* aPeer, CUdpPort*& aPort);

    CRecursiveMutexWrapper m_mutex;
    std::unordered_map<UdpPortKey, CSmartPointerT<CUdpPort>> m_ports;
};
