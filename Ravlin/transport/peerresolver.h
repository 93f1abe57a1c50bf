#pragma once

#include "Ravlin/transport/dnsmanager.h"
#include "Ravlin/transport/netaddress.h"

// A connector's wait for the address of a peer that was given by name.
class CPeerResolver {
public:
    explicit CPeerResolver(IObserver& aObserver) : m_observer(aObserver) {}
    CPeerResolver(const CPeerResolver&) = delete;
    CPeerResolver& operator=(const CPeerResolver&) = delete;
    ~CPeerResolver() { Cancel(); }

    // Whether the data of the observer's notification reports a success.
    static bool Succeeded(void* aData) { return *static_cast<int*>(aData) == 0; }

    // Replaces the peer's host name by its address. After RV_ERROR_PENDING the observer is told when to ask
    // again.
    int Resolve(CNetAddress& aPeer) {
        Cancel();
        CSmartPointerT<CDnsRecord> record;
        const int rv =
            CDnsManager::Instance()->AsyncResolve(record.Receive(), aPeer.GetHostName(), &m_observer);
        m_isWaiting = rv == RV_ERROR_PENDING;
        if (RV_SUCCEEDED(rv))
            aPeer.SetIpAddr(record->GetIpAddr());
        return rv;
    }

    void Cancel() {
        if (std::exchange(m_isWaiting, false))
            CDnsManager::Instance()->RemoveObserver(&m_observer);
    }

private:
    IObserver& m_observer;
    bool m_isWaiting = false;
};
