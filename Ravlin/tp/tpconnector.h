#pragma once

#include "Ravlin/core/threadmgr.h"
#include "Ravlin/tp/tppdu.h"
#include "Ravlin/transport/transportinterface.h"
#include "Tesmor/log.h"
#include "Tesmor/smartpointer.h"

#include <string>

// Makes TP connections of the class Client over what a plain connector connects. Used on a network thread. It
// holds the connection of its last attempt until the next one, the cancel or its own end; a handshake that
// is still running then ends unreported.
template <class Client>
class CTPConnectorT final : public CReferenceCountedT<IConnector, CReferenceControlT<CMutexWrapper>> {
public:
    explicit CTPConnectorT(IConnector* aPlain) : m_plain(aPlain) {}
    ~CTPConnectorT() override { DropAttempt(); }

    int AsyncConnect(IAcceptorConnectorSink* aSink, const CNetAddress& aPeer, CTimeValueWrapper* aTimeout,
                     const std::string& aConnectString, const CNetAddress* aLocal) override {
        LOG_ASSERT_RETURN(aConnectString.size() <= kMaxConnectStringLength, RV_ERROR_INVALID_ARG);
        DropAttempt();
        m_client = new Client(aConnectString, CThreadManager::Instance()->GetCurrentThread(), aSink, this);
        return m_plain->AsyncConnect(m_client.Get(), aPeer, aTimeout, aConnectString, aLocal);
    }

    int CancelConnect() override {
        LOG_TRACE_THIS(LOG_INFO, "CancelConnect, m_client =" << m_client.Get());
        return DropAttempt();
    }

private:
    int DropAttempt() {
        if (!m_client)
            return RV_OK;
        m_client->CancelHandShake();
        m_client.Reset();
        return m_plain->CancelConnect();
    }

    const CSmartPointerT<IConnector> m_plain;
    CSmartPointerT<Client> m_client;
};
