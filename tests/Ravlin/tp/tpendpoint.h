#pragma once

#include "tests/support/endpoint.h"

namespace test {

// The network thread on which a listener of the main thread does not listen.
inline CThreadWrapper* OtherNetworkThread() {
    const std::vector<CThreadWrapper*> threads = NetworkThreads();
    return threads[threads[0] == StartRavlin().GetDefaultNetworkThread() ? 1 : 0];
}

template <class Value = DWORD>
Value GetOption(CConnection& aConnection, TransportOption aOption) {
    Value value{};
    CHECK(aConnection.Run([&] { return aConnection.transport->GetOption(aOption, &value); }) == RV_OK);
    return value;
}

// Takes effect in a client's indication on its network thread, and before a move.
inline void TickEverySecond(CConnection& aConnection) {
    WORD seconds = 1;
    aConnection.transport->SetOption(TP_OPT_KEEPALIVE_INTERVAL, &seconds);
}

} // namespace test
