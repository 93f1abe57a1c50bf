#pragma once

#include "Ravlin/transport/transportinterface.h"

#include <list>

// How a package is to be sent: the further arguments of SendDataByUDP.
struct SendMode {
    int mode = UDP_SEND_UNRELIABLE;
    int reserved = -1;
};

// Packages that were accepted from a sender while the transport was full, in order.
class CSendBacklog {
public:
    static int Send(ITransport& aTransport, CDataPackage& aData, SendMode aMode);

    bool IsEmpty() const { return m_entries.empty(); }
    void Append(CPackagePtr aData, SendMode aMode = {}) { m_entries.push_back({std::move(aData), aMode}); }

    // Sends until the backlog is empty (RV_OK), the transport full (RV_ERROR_PARTIAL_DATA) or its socket
    // broken (RV_ERROR_NETWORK_SOCKET_ERROR). A package that is refused for any other reason is dropped.
    int Flush(ITransport& aTransport);

private:
    struct Entry {
        CPackagePtr data;
        SendMode mode;
    };

    std::list<Entry> m_entries;
};
