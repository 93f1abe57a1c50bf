#include "Ravlin/transport/sendbacklog.h"

int CSendBacklog::Send(ITransport& aTransport, CDataPackage& aData, SendMode aMode) {
    if (aMode.mode == UDP_SEND_UNRELIABLE)
        return aTransport.SendData(aData);
    return aTransport.SendDataByUDP(aData, aMode.mode, aMode.reserved);
}

int CSendBacklog::Flush(ITransport& aTransport) {
    for (; !m_entries.empty(); m_entries.pop_front()) {
        Entry& entry = m_entries.front();
        const int rv = Send(aTransport, *entry.data, entry.mode);
        if (rv == RV_ERROR_PARTIAL_DATA || rv == RV_ERROR_NETWORK_SOCKET_ERROR)
            return rv;
        if (RV_FAILED(rv))
            LOG_TRACE_THIS(LOG_WARN, "CSendBacklog::Flush, send data failed! rv=" << rv);
    }
    return RV_OK;
}
