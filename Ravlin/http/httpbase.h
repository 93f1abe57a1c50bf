#pragma once

#include "Ravlin/core/deferreddelete.h"
#include "Ravlin/http/packagechain.h"
#include "Ravlin/message/httpheader.h"
#include "Ravlin/message/httpinterface.h"
#include "Tesmor/smartpointer.h"

#include <string>

// What the client and the server connection share: the two heads, the transport, the bytes that it has not
// taken yet, and the way to the sink. It lives on one thread. The last release closes it at once, and the
// thread's next timer pass deletes it, so its members may still be read right after a callback.
class CHttpBase : public ITransportSink, public CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper> {
protected:
    explicit CHttpBase(ITransport* aSelf) : m_self(aSelf) {}

    void OnReceive(CDataPackage& aData, ITransport* aTransport) override;
    void OnSend(ITransport* aTransport) override;
    void OnDisconnect(int aReason, ITransport* aTransport) override;

    // Handles received bytes. Any answer but RV_OK and RV_ERROR_PARTIAL_DATA ends the connection.
    virtual int ParserHttpProtocol_t(CDataPackage& aData) = 0;

    // Closes, and forgets the sink without calling it.
    virtual int Disconnect_i(int aReason);

    // Closes, then tells the sink.
    void CloseAndReport(int aReason);

    // Lets go of the transport but keeps the sink. With reason 0, accepted bytes still go out.
    int CloseTransport(int aReason);

    // Calls the sink's OnReceive. False when this connection did not outlast the call.
    bool Deliver(CDataPackage& aData);

    // Sends the head, followed by the body. Unless HTTP_OPT_NO_AUTO_CONTENT_LENGTH is set, the head gives the
    // body's length, but for an empty body only when aEmptyHasLength is set.
    int SendHeadAndBody(CHttpHeaderMgr& aHead, CDataPackage& aBody, bool aEmptyHasLength = false);

    // Sends more of a body whose head is out, as HTTP_OPT_MULTI_SEND allows.
    int SendMoreBody(CDataPackage& aBody);

    int SetOption_i(DWORD aCode, void* aArg);
    int GetOption_i(DWORD aCode, void* aArg);

    static int SetHeaderByName(CHttpHeaderMgr& aHead, const std::string& aName, const std::string& aValue);
    static int GetHeaderByName(const CHttpHeaderMgr& aHead, const std::string& aName, std::string& aValue);
    int GetRequestMethod_i(std::string& aMethod) const;

    CHttpRequestHeaderMgr m_request;
    CHttpResponseHeaderMgr m_response;
    ITransportSink* m_sink = nullptr;
    CSmartPointerT<ITransport> m_transport;
    bool m_bSendHead = true;

private:
    static constexpr DWORD kDefaultMaxPending = 1024 * 1024;

    void OnReferenceDestroy() override;
    int SendData_i(CDataPackage& aData);
    bool IsPendingFull() const { return m_pendingData.Get() && m_pendingData.GetLength() >= m_maxPending; }

    ITransport* const m_self;
    CPackageChain m_pendingData;
    DWORD m_maxPending = kDefaultMaxPending;
    int m_bNoAutoContentLength = 0;
    int m_bMultiSend = 0;
    bool m_bBlocked = false;
};

// Joins CHttpBase to the interface that its user sees.
template <class Interface>
class CHttpBaseT : public Interface, public CHttpBase {
public:
    DWORD AddReference() override { return CHttpBase::AddReference(); }
    DWORD ReleaseReference() override { return CHttpBase::ReleaseReference(); }

    ITransportSink* GetSink() override { return m_sink; }
    int SendDataByUDP(CDataPackage& aData, int, int) override { return this->SendData(aData); }
    int Disconnect(int aReason) override { return Disconnect_i(aReason); }
    int GetRequestMethod(std::string& aMethod) override { return GetRequestMethod_i(aMethod); }

protected:
    CHttpBaseT() : CHttpBase(this) {}
};
