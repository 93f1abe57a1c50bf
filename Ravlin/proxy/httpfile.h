#pragma once

#include "Ravlin/core/deferreddelete.h"
#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/message/httpinterface.h"
#include "Tesmor/handle.h"
#include "Tesmor/result.h"

#include <string>

// Gives a local file of at most 1 MiB the shape of an HTTP client. AsyncOpen leads to OnConnect, one
// OnReceive with the whole file and OnDisconnect(0): on the thread's next timer pass or, with
// HTTP_OPT_FILE_SYNC, at once. The sink is borrowed, and may disconnect or release the client from inside any
// callback.
class CHttpFile final
    : public CReferenceCountedT<IHttpClient, CReferenceControlTimerDeleteT<CSingleThreadMutexWrapper>>,
      public CTimerWrapperSink {
public:
    // Open the file that a "file" URL or a path names. They answer 1 for success and 0 for failure.
    int Initialize(CHttpUrl* inUrl);
    int Init(const std::string& aPath);

    int AsyncOpen(IHttpClientSink* inSink) override;
    ITransportSink* GetSink() override { return m_sink; }
    int SetOption(DWORD aCode, void* inArg) override;
    int Disconnect(int aReason) override;

    int OpenWithSink(ITransportSink*) override { return RV_ERROR_NOT_IMPLEMENTED; }
    int SendData(CDataPackage&) override { return RV_ERROR_NOT_IMPLEMENTED; }
    int SendDataByUDP(CDataPackage&, int, int) override { return RV_ERROR_NOT_IMPLEMENTED; }
    int GetOption(DWORD, void*) override { return RV_ERROR_NOT_IMPLEMENTED; }
    int GetUrl(CHttpUrl*&) override { return RV_ERROR_NOT_IMPLEMENTED; }
    int SetOrAddRequestHeader(const std::string&, const std::string&) override {
        return RV_ERROR_NOT_IMPLEMENTED;
    }
    int SetRequestMethod(const std::string&) override { return RV_ERROR_NOT_IMPLEMENTED; }
    int SetPath(const std::string&) override { return RV_ERROR_NOT_IMPLEMENTED; }
    int GetRequestMethod(std::string&) override { return RV_ERROR_NOT_IMPLEMENTED; }
    int GetResponseStatus(int&) override { return RV_ERROR_NOT_IMPLEMENTED; }
    int GetResponseHeader(const std::string&, std::string&) override { return RV_ERROR_NOT_IMPLEMENTED; }

private:
    void OnReferenceDestroy() override;
    void OnTimer(CTimerWrapper* aTimer) override;

    // False once the sink has disconnected, even if it has opened the next file since: that one has a
    // delivery of its own.
    bool IsDelivering(unsigned aOpening) const { return m_sink && m_opening == aOpening; }

    CKernelHandle m_fileGet;
    // Counts the opens and disconnects, so that a delivery knows whether it is still the current one.
    unsigned m_opening = 0;
    IHttpClientSink* m_sink = nullptr;
    CTimerWrapper m_fileTimer;
    bool m_bFileSync = false;
};
