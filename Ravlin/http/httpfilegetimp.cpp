#include "Ravlin/http/httpfilegetimp.h"

#include "Ravlin/message/httputil.h"
#include "Tesmor/log.h"
#include "Tesmor/text.h"

#include <algorithm>
#include <utility>

namespace {

using Atoms = CHttpAtomList;

constexpr size_t kSaveThreshold = 32 * 1024;
// A transport's usual 64 KB would be all that can be under way at once, and would keep each read short.
constexpr int kSocketBufferSize = 256 * 1024;
constexpr CTimeValueWrapper kReconnectDelay(1);
constexpr CTimeValueWrapper kQueueDelay = CTimeValueWrapper::FromMsec(500);
constexpr CTimeValueWrapper kWatchdogInterval(30);
constexpr DWORD kStallMsec = 60000;
constexpr int kMaxStallsWithRetry = 10;
constexpr int kMaxFruitlessResumes = 5;
// A server whose file changes at every answer, as behind a balancer whose servers tag it each their own way,
// would make each answer look like progress.
constexpr int kMaxFileChanges = 3;
constexpr char kEtag[] = "ETag";
constexpr char kLastModified[] = "Last-Modified";
constexpr char kIfRange[] = "If-Range";

// There is no encrypted transport, so the same host is asked on the default port of "http".
std::string RewriteHttpsUrl(const std::string& aUrl) {
    constexpr std::string_view kHttps = "https://";
    if (!StartsWith(aUrl, kHttps))
        return aUrl;
    const std::string rest = aUrl.substr(kHttps.size());
    const size_t path = std::min(rest.find('/'), rest.size());
    return "http://" + rest.substr(0, std::min(rest.find(':'), path)) + rest.substr(path);
}

} // namespace

CHttpGetFile::~CHttpGetFile() {
    CloseClient();
}

int CHttpGetFile::Downlaod(const std::string& aUrl, IHttpGetFileSink* aSink, const std::string& aSaveFile,
                           int aRetry, int a404ForceGet) {
    const std::string strURL = RewriteHttpsUrl(aUrl);
    LOG_ASSERT_RETURN(strURL.length() > 0, RV_ERROR_INVALID_ARG);
    return StartOrQueue({strURL, "", aSink, aSaveFile, aRetry != 0, a404ForceGet != 0});
}

int CHttpGetFile::DownloadWithProxy(const std::string& strURL, const std::string& strProxyURL,
                                    IHttpGetFileSink* aSink, const std::string& aSaveFile, int aRetry,
                                    int a404ForceGet) {
    LOG_ASSERT_RETURN(!strURL.empty() && !strProxyURL.empty(), RV_ERROR_INVALID_ARG);
    return StartOrQueue(
        {strProxyURL, RewriteHttpsUrl(strURL), aSink, aSaveFile, aRetry != 0, a404ForceGet != 0});
}

unsigned char CHttpGetFile::GetPercent() {
    if (!m_answer || !m_answer->fileSize)
        return 0;
    const int64_t wanted = *m_answer->fileSize - m_answer->begin;
    const int64_t received = m_store.GetSize() - m_answer->begin;
    return static_cast<unsigned char>(received >= wanted ? 100
                                                         : std::max<int64_t>(received, 0) * 100 / wanted);
}

int CHttpGetFile::Stop() {
    CloseClient();
    m_watchdogTimer.Cancel();
    m_reconnectTimer.Cancel();
    if (m_getUrl)
        m_store.Discard();
    m_getUrl.Reset();
    return RV_OK;
}

void CHttpGetFile::OnConnect(int aResult, ITransport* /*aClient*/) {
    const int64_t size = m_store.GetSize();
    LOG_TRACE_THIS(LOG_INFO, "inResult=" << aResult << ", m_dwRecved=" << size);
    if (aResult != RV_OK) {
        OnConnectFailed(aResult);
        return;
    }

    m_bConnected = true;
    int bufferSize = kSocketBufferSize;
    m_httpclient->SetOption(TP_OPT_TRANSPORT_RCVBUF, &bufferSize);
    int on = 1;
    m_httpclient->SetOption(HTTP_OPT_NO_AUTO_CONTENT_LENGTH, &on);
    m_httpclient->SetOption(HTTP_OPT_PART_CALLBACK, &on);
    // The watchdog here judges silence by body bytes, over every connection of the download.
    int noTimeout = 0;
    m_httpclient->SetOption(HTTP_OPT_RESPONSE_TIMEOUT, &noTimeout);
    // After a redirect the client still has the headers, and a second value would be joined to each.
    m_httpclient->SetOrAddRequestHeader(Atoms::kRange, "");
    m_httpclient->SetOrAddRequestHeader(kIfRange, "");
    if (size > 0) {
        m_httpclient->SetOrAddRequestHeader(Atoms::kRange, "bytes=" + std::to_string(size) + "-");
        if (m_answer && !m_answer->validator.empty())
            m_httpclient->SetOrAddRequestHeader(kIfRange, m_answer->validator);
        LOG_TRACE_THIS(LOG_INFO, "et range=" << size);
    }

    CDataPackage noBody(0);
    const int rv = m_httpclient->SendData(noBody);
    if (rv == RV_ERROR_NOT_AVAILABLE) {
        // The server has closed already, and may have answered in full before that: the client reports it.
        LOG_TRACE_THIS(LOG_INFO, "CHttpGetFile::OnConnect, closed before the request, waiting for its end");
    } else if (rv != RV_OK) {
        OnDisconnect(rv, m_httpclient.Get());
    }
}

void CHttpGetFile::OnReceive(CDataPackage& aData, ITransport* /*aClient*/) {
    if (aData.GetPackageLength() > 0)
        m_lastDataTick = get_tick_count();
    const bool hadAnswer = m_answer.has_value();
    if (std::exchange(m_bFirstData, false) && !AcceptResponse())
        return;
    m_store.Add(aData);
    if (!hadAnswer && !ReportProgress(0))
        return;

    const int64_t size = m_store.GetSize();
    if ((m_answer->fileSize && size > *m_answer->fileSize) || (m_rangeEnd && size > *m_rangeEnd)) {
        LOG_TRACE_THIS(LOG_INFO, "recv complemented, m_dwRecved=" << m_store.GetSize()
                                                                  << " buf len=" << m_store.GetBufferedSize()
                                                                  << ",file reallen=" << *m_answer->fileSize);
        m_store.Discard();
        m_answer->begin = 0;
        ResumeOrFail(RV_ERROR_FAILURE);
    } else if (IsWhole()) {
        EndDownload(RV_OK);
    } else if (m_httpclient->IsResponseComplete()) {
        // The server has sent a shorter range than the rest of the file.
        ResumeOrFail(RV_ERROR_FAILURE);
    } else if (m_store.GetBufferedSize() >= kSaveThreshold) {
        if (m_store.SaveData())
            ReportProgress(GetPercent());
        else
            EndDownload(RV_ERROR_FAILURE);
    }
}

void CHttpGetFile::OnDisconnect(int aReason, ITransport* /*aClient*/) {
    LOG_TRACE_THIS(LOG_INFO, "CHttpGetFile::OnDisconnect, inReason="
                                 << aReason << ", m_dwRecved=" << m_store.GetSize()
                                 << ", m_dwLength=" << (m_answer ? m_answer->fileSize.value_or(-1) : -1));
    if (m_bFirstData || !IsWhole()) {
        ResumeOrFail(aReason);
        return;
    }
    LOG_TRACE_THIS(LOG_INFO, "CHttpGetFile::OnDisconnect, recv complemented, m_dwRecved="
                                 << m_store.GetSize() << " buf len=" << m_store.GetBufferedSize());
    EndDownload(RV_OK);
}

void CHttpGetFile::OnTimer(CTimerWrapper* aTimer) {
    if (aTimer == &m_watchdogTimer)
        CheckForStall();
    else if (aTimer == &m_queueTimer)
        StartQueued();
    else if (const int rv = HttpConnect(); rv != RV_OK)
        OnConnectFailed(rv);
}

int CHttpGetFile::StartOrQueue(const Request& aRequest) {
    if (!m_getUrl)
        return Downlaod_i(aRequest);
    m_pendingRequests.push_back(aRequest);
    return RV_OK;
}

int CHttpGetFile::Downlaod_i(const Request& aRequest) {
    LOG_TRACE_THIS(LOG_INFO, "strSaveFile=" << aRequest.saveFile << ", strURL=" << aRequest.url
                                            << ",b404ForceGet=" << aRequest.forceGetOn404
                                            << ",realurl=" << aRequest.realUrl);
    const CSmartPointerT<CHttpUrl> url(new CHttpUrl);
    if (!url->Initialize(aRequest.url)) {
        LOG_TRACE_THIS(LOG_ERROR, "wrong url, strURL=" << aRequest.url);
        return RV_ERROR_INVALID_ARG;
    }

    m_answer.reset();
    if (!m_store.Open(aRequest.saveFile)) {
        LOG_TRACE_THIS(LOG_ERROR, "can't open, strSaveFile=" << aRequest.saveFile);
        return RV_ERROR_FAILURE;
    }

    m_getUrl = url;
    m_bUseRealUrl = false;
    m_mostReceived = m_store.GetSize();
    m_fruitlessResumes = 0;
    m_fileChanges = 0;
    if (const int rv = HttpConnect(); rv != RV_OK) {
        LOG_TRACE_THIS(LOG_ERROR, "can't open, strURL=" << aRequest.url);
        CloseClient();
        if (m_store.GetSize() == 0)
            m_store.Discard();
        m_store.Close();
        m_getUrl.Reset();
        return rv;
    }

    if (m_store.GetSize() > 0)
        LOG_TRACE_THIS(LOG_INFO, "have get size=" << m_store.GetSize());
    m_request = aRequest;
    m_strPath = url->GetPath();
    m_watchdogCount = 0;
    m_lastDataTick = get_tick_count();
    m_watchdogTimer.Schedule(this, kWatchdogInterval, 0);
    return RV_OK;
}

// While a download runs the queue waits: the end of that download arms the timer again.
void CHttpGetFile::StartQueued() {
    if (m_getUrl || m_pendingRequests.empty())
        return;
    const Request request = std::move(m_pendingRequests.front());
    m_pendingRequests.pop_front();
    if (const int rv = Downlaod_i(request); rv != RV_OK) {
        m_request = request;
        m_strPath.clear();
        EndDownload(rv);
    }
}

int CHttpGetFile::HttpConnect() {
    LOG_ASSERT_RETURN(!m_httpclient.Get(), RV_ERROR_INVALID_STATE);
    CSmartPointerT<CHttpUrl> url = m_getUrl;
    if (m_bUseRealUrl) {
        url = new CHttpUrl;
        if (!url->Initialize(m_request.realUrl))
            return RV_ERROR_INVALID_ARG;
    }
    m_bFirstData = true;
    m_httpclient = new CHttpClient(*url);
    return m_httpclient->AsyncOpen(this);
}

void CHttpGetFile::OnConnectFailed(int aResult) {
    LOG_TRACE_THIS(LOG_WARN, "can't create connect, url");
    if (m_store.GetSize() == 0)
        m_store.Discard();

    m_bUseRealUrl = !m_bUseRealUrl && !m_request.realUrl.empty();
    if (m_bUseRealUrl)
        Reconnect(CTimeValueWrapper::s_zero);
    else if (m_request.retry)
        Reconnect(kReconnectDelay);
    else
        EndDownload(aResult);
}

// Between connections there is nothing to break: the next one is on its way.
void CHttpGetFile::CheckForStall() {
    if (!m_bConnected || get_tick_count() - m_lastDataTick < kStallMsec)
        return;
    LOG_TRACE_THIS(LOG_INFO, "CHttpGetFile::OnTimer, too long don't get data, some wrong, re-connect");
    if (++m_watchdogCount > kMaxStallsWithRetry)
        m_request.retry = false;
    OnDisconnect(RV_ERROR_TIMEOUT, m_httpclient.Get());
}

bool CHttpGetFile::AcceptResponse() {
    int status = HTTP_CODE_NONE;
    m_httpclient->GetResponseStatus(status);
    m_rangeEnd.reset();
    if (status == HTTP_CODE_PARTIAL_CONTENT)
        return AcceptPartialContent();

    if (status == HTTP_CODE_OK) {
        // This is the whole file, even if only the rest was asked for. Another file starts the count of
        // progress afresh, but only so often.
        if (m_answer && GetValidator() != m_answer->validator) {
            if (++m_fileChanges > kMaxFileChanges) {
                LOG_TRACE_THIS(LOG_WARN, "CHttpGetFile::AcceptResponse, the file changed too often");
                EndDownload(RV_ERROR_FAILURE);
                return false;
            }
            m_mostReceived = 0;
        }
        if (m_store.GetSize() > 0)
            m_store.Discard();
        std::string ranges;
        m_httpclient->GetResponseHeader(Atoms::kAcceptRanges, ranges);
        NoteAnswer(m_httpclient->GetResponseBodyLength(), !ranges.empty() && !EqualsNoCase(ranges, "none"));
        return true;
    }

    const bool notFound = status == HTTP_CODE_NOT_FOUND;
    if (status == HTTP_CODE_RANGE_NOT_SATISFIABLE || (notFound && m_request.forceGetOn404)) {
        LOG_TRACE_THIS(LOG_INFO, "get 416, try get it from begin");
        StartOver();
        return false;
    }
    LOG_TRACE_THIS(LOG_INFO, "get wrong status, nStatus=" << status);
    if (notFound && m_store.GetSize() == 0)
        m_store.Discard();
    EndDownload(notFound ? RV_ERROR_NOT_FOUND : RV_ERROR_FAILURE);
    return false;
}

bool CHttpGetFile::AcceptPartialContent() {
    std::string value;
    m_httpclient->GetResponseHeader(Atoms::kContentRange, value);
    const std::optional<ContentRange> range = ParseContentRange(value);
    const std::string validator = GetValidator();
    const bool isOtherFile =
        (range && range->total && m_answer && m_answer->fileSize && range->total != m_answer->fileSize) ||
        (m_answer && !validator.empty() && validator != m_answer->validator);
    if (!range || range->begin != m_store.GetSize() || isOtherFile) {
        LOG_TRACE_THIS(LOG_WARN, "get wrong range=" << value << ", m_dwRecved=" << m_store.GetSize());
        // A server that does this to a request without a range would do it again.
        if (m_store.GetSize() == 0)
            EndDownload(RV_ERROR_FAILURE);
        else
            StartOver();
        return false;
    }

    m_rangeEnd = range->end;
    const int64_t fileSize = range->total.value_or(range->end);
    if (!m_answer) {
        NoteAnswer(fileSize, true);
        return true;
    }
    LOG_TRACE_THIS(LOG_INFO, "CONTINUE range=" << value);
    m_answer->fileSize = m_answer->fileSize.value_or(fileSize);
    return true;
}

bool CHttpGetFile::ReportProgress(unsigned char aPercent) {
    if (!m_request.sink)
        return true;
    const CSmartPointerT<CHttpClient> client = m_httpclient;
    // No smart pointer here: whether the sink has let go shows only in the count that the release gives.
    AddReference();
    m_request.sink->OnDownloadProgress(aPercent, this);
    return ReleaseReference() > 0 && m_httpclient == client.Get();
}

void CHttpGetFile::NoteAnswer(std::optional<int64_t> aFileSize, bool aSupportsResume) {
    m_answer = Answer{m_store.GetSize(), aFileSize, aSupportsResume, GetValidator()};
    LOG_TRACE_THIS(LOG_INFO, "content length=" << m_httpclient->GetResponseBodyLength().value_or(-1)
                                               << ", m_bSupportContinue=" << aSupportsResume);
}

// A weak tag may not condition a range.
std::string CHttpGetFile::GetValidator() const {
    std::string validator;
    if (m_httpclient->GetResponseHeader(kEtag, validator) == RV_OK && !StartsWith(validator, "W/"))
        return validator;
    validator.clear();
    m_httpclient->GetResponseHeader(kLastModified, validator);
    return validator;
}

bool CHttpGetFile::MayResumeAgain() {
    if (m_store.GetSize() > m_mostReceived) {
        m_mostReceived = m_store.GetSize();
        m_fruitlessResumes = 0;
        return true;
    }
    if (++m_fruitlessResumes < kMaxFruitlessResumes)
        return true;
    LOG_TRACE_THIS(LOG_WARN, "CHttpGetFile::MayResumeAgain, no new byte in " << m_fruitlessResumes
                                                                             << " resumes, giving up");
    return false;
}

bool CHttpGetFile::IsWhole() const {
    return m_answer->fileSize ? m_store.GetSize() == *m_answer->fileSize : m_httpclient->IsResponseComplete();
}

void CHttpGetFile::ResumeOrFail(int aReason) {
    if (m_store.GetBufferedSize() > 0 && !m_store.SaveData()) {
        EndDownload(RV_ERROR_FAILURE);
    } else if (m_answer && m_answer->supportsResume && !MayResumeAgain()) {
        EndDownload(RV_ERROR_FAILURE);
    } else if (m_answer ? m_answer->supportsResume : m_request.retry) {
        // Without a validator, a range could join the beginning of one file to the rest of another.
        if (m_answer && m_answer->validator.empty() && m_store.GetSize() > 0) {
            LOG_TRACE_THIS(LOG_INFO, "CHttpGetFile::ResumeOrFail, no validator, starting from the beginning");
            m_store.Discard();
        }
        Reconnect(kReconnectDelay);
    } else if (m_answer) {
        m_store.Discard();
        EndDownload(RV_ERROR_FAILURE);
    } else {
        EndDownload(aReason);
    }
}

void CHttpGetFile::StartOver() {
    if (!MayResumeAgain()) {
        EndDownload(RV_ERROR_FAILURE);
        return;
    }
    m_store.Discard();
    m_answer.reset();
    Reconnect(kReconnectDelay);
}

void CHttpGetFile::Reconnect(const CTimeValueWrapper& aDelay) {
    CloseClient();
    m_reconnectTimer.Schedule(this, aDelay, 1);
}

void CHttpGetFile::CloseClient() {
    m_bConnected = false;
    if (const CSmartPointerT<CHttpClient> client = std::move(m_httpclient))
        client->Disconnect(RV_OK);
}

void CHttpGetFile::EndDownload(int aResult) {
    if (aResult == RV_OK && !m_store.SaveData())
        aResult = RV_ERROR_FAILURE;
    if (aResult == RV_OK)
        m_answer->fileSize = m_store.GetSize();
    CloseClient();
    m_watchdogTimer.Cancel();
    m_store.Close();
    m_getUrl.Reset();
    if (!m_pendingRequests.empty())
        m_queueTimer.Schedule(this, kQueueDelay, 1);
    if (m_request.sink)
        m_request.sink->OnDownloadResult(aResult, this);
}
