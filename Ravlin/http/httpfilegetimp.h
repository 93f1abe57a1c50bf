#pragma once

#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/http/downloadstore.h"
#include "Ravlin/http/httpclient.h"
#include "Ravlin/message/httpapi.h"
#include "Tesmor/smartpointer.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

// The IHttpGetFile. Each connection has a client of its own, and asks for what follows the bytes in the
// store, on the condition that the file is still the one that the first answer named. The last release
// deletes it at once and leaves a partial file for a later download to continue.
//
// Every download ends: a few resumes in a row that bring no byte beyond the most the store has held fail
// it, as does a file that changes more than a few times, and so does a minute without a body byte once
// retrying has been turned off by ten of them. A partial answer is taken only when it holds its range.
class CHttpGetFile final
    : public CReferenceCountedT<IHttpGetFile, CReferenceControlT<CSingleThreadMutexWrapper>>,
      private IHttpClientSink,
      private CTimerWrapperSink {
public:
    ~CHttpGetFile() override;

    int Downlaod(const std::string& aUrl, IHttpGetFileSink* aSink, const std::string& aSaveFile, int aRetry,
                 int a404ForceGet) override;
    int DownloadWithProxy(const std::string& strURL, const std::string& strProxyURL, IHttpGetFileSink* aSink,
                          const std::string& aSaveFile, int aRetry, int a404ForceGet) override;
    unsigned char GetPercent() override;
    int Stop() override;
    CDataPackage* GetDataPackage() override { return m_store.GetDataPackage(); }
    const std::string& GetUrl(bool aFull) override { return aFull ? m_request.url : m_strPath; }
    const std::string& GetSaveFile() override { return m_request.saveFile; }

private:
    struct Request {
        std::string url;
        // Used when the first URL can't be reached; may be empty.
        std::string realUrl;
        IHttpGetFileSink* sink = nullptr;
        std::string saveFile;
        bool retry = false;
        bool forceGetOn404 = false;
    };

    // What the first answer for the bytes in the store has told.
    struct Answer {
        // Where that answer began, from which the percentage counts.
        int64_t begin = 0;
        std::optional<int64_t> fileSize;
        bool supportsResume = false;
        // The strong "ETag", else the "Last-Modified" date; empty when the answer had neither.
        std::string validator;
    };

    void OnConnect(int aResult, ITransport* aClient) override;
    void OnReceive(CDataPackage& aData, ITransport* aClient) override;
    void OnSend(ITransport* /*aClient*/) override {}
    void OnDisconnect(int aReason, ITransport* aClient) override;
    void OnTimer(CTimerWrapper* aTimer) override;

    int StartOrQueue(const Request& aRequest);
    int Downlaod_i(const Request& aRequest);
    void StartQueued();
    int HttpConnect();
    void OnConnectFailed(int aResult);
    void CheckForStall();

    // They answer false when the connection has been given up.
    bool AcceptResponse();
    bool AcceptPartialContent();
    bool ReportProgress(unsigned char aPercent);

    void NoteAnswer(std::optional<int64_t> aFileSize, bool aSupportsResume);
    std::string GetValidator() const;
    bool MayResumeAgain();
    bool IsWhole() const;
    void ResumeOrFail(int aReason);
    void StartOver();
    void Reconnect(const CTimeValueWrapper& aDelay);
    void CloseClient();
    void EndDownload(int aResult);

    Request m_request;
    std::string m_strPath;
    // Set while a download runs.
    CSmartPointerT<CHttpUrl> m_getUrl;
    CSmartPointerT<CHttpClient> m_httpclient;
    CDownloadStore m_store;
    std::optional<Answer> m_answer;
    bool m_bFirstData = true;
    bool m_bConnected = false;
    // The most bytes the store has held since the file was last found to be another, and the resumes since
    // then that brought no more.
    int64_t m_mostReceived = 0;
    int m_fruitlessResumes = 0;
    // How often the file has been found to be another in this download.
    int m_fileChanges = 0;
    // Where the range of a partial answer ends; the store may hold nothing beyond it.
    std::optional<int64_t> m_rangeEnd;
    bool m_bUseRealUrl = false;
    DWORD m_lastDataTick = 0;
    int m_watchdogCount = 0;
    std::deque<Request> m_pendingRequests;
    CTimerWrapper m_reconnectTimer;
    CTimerWrapper m_watchdogTimer;
    CTimerWrapper m_queueTimer;
};
