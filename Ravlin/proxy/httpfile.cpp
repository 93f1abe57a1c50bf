#include "Ravlin/proxy/httpfile.h"

#include "Tesmor/log.h"
#include "Tesmor/readfile.h"

namespace {

constexpr int64_t kMaxFileSize = 1024 * 1024;
constexpr DWORD kReadSize = 8192;

// -1 when the size can't be told.
int64_t GetSize(HANDLE aFile) {
    LARGE_INTEGER size;
    return GetFileSizeEx(aFile, &size) ? size.QuadPart : -1;
}

bool ReadWholeFile(HANDLE aFile, std::string& aText) {
    SetFilePointer(aFile, 0, nullptr, FILE_BEGIN);
    char buffer[kReadSize];
    DWORD count = 0;
    do {
        // The limit still holds for a file that has grown since it was measured.
        if (!ReadFile(aFile, buffer, kReadSize, &count, nullptr) || aText.size() + count > kMaxFileSize)
            return false;
        aText.append(buffer, count);
    } while (count == kReadSize);
    return true;
}

} // namespace

int CHttpFile::Initialize(CHttpUrl* inUrl) {
    LOG_ASSERT_RETURN(inUrl, 0);
    const std::string strScheme = inUrl->GetScheme();
    LOG_ASSERT_RETURN(strScheme == CHttpUrl::s_schemeFile, 0);
    return Init(inUrl->GetPath());
}

int CHttpFile::Init(const std::string& aPath) {
    LOG_ASSERT_RETURN(!m_fileGet, 0);
    if (aPath.empty())
        return 0;
    m_fileGet = OpenForReading(aPath);
    if (!m_fileGet) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpFile::Init, fileName=" << aPath);
        return 0;
    }
    return 1;
}

int CHttpFile::AsyncOpen(IHttpClientSink* inSink) {
    LOG_ASSERT_RETURN(m_fileGet, RV_ERROR_NOT_INITIALIZED);
    LOG_ASSERT_RETURN(inSink, RV_ERROR_INVALID_ARG);
    m_sink = inSink;
    ++m_opening;
    if (!m_bFileSync)
        return m_fileTimer.Schedule(this, CTimeValueWrapper::s_zero, 1);
    OnTimer(&m_fileTimer);
    return RV_OK;
}

int CHttpFile::SetOption(DWORD aCode, void* inArg) {
    LOG_ASSERT_RETURN(inArg, RV_ERROR_INVALID_ARG);
    if (aCode != HTTP_OPT_FILE_SYNC) {
        LOG_TRACE_THIS(LOG_WARN, "CHttpFile::SetOption,unknow command=" << aCode << " arg=" << inArg);
        return RV_ERROR_INVALID_ARG;
    }
    m_bFileSync = *static_cast<int*>(inArg) != 0;
    return RV_OK;
}

int CHttpFile::Disconnect(int /*aReason*/) {
    m_fileGet.Reset();
    m_sink = nullptr;
    ++m_opening;
    m_fileTimer.Cancel();
    return RV_OK;
}

void CHttpFile::OnReferenceDestroy() {
    Disconnect(RV_OK);
    CReferenceControlTimerDeleteT::OnReferenceDestroy();
}

void CHttpFile::OnTimer(CTimerWrapper* /*aTimer*/) {
    const unsigned opening = m_opening;
    const int64_t size = GetSize(m_fileGet.Get());
    if (size < 0 || size > kMaxFileSize) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpFile::OnTimer, the file size must be less than 1M. len=" << size);
        m_sink->OnConnect(RV_ERROR_NOT_AVAILABLE, this);
        return;
    }

    // The temporary reference outlasts a message loop in the sink, and no more: if it is the last one, its
    // release drops the sink.
    {
        const CSmartPointerT<IHttpClient> self(this);
        m_sink->OnConnect(RV_OK, this);
    }
    if (!IsDelivering(opening))
        return;

    std::string text;
    text.reserve(static_cast<size_t>(size));
    if (!ReadWholeFile(m_fileGet.Get(), text)) {
        m_sink->OnDisconnect(RV_ERROR_FAILURE, this);
        return;
    }
    {
        const CSmartPointerT<IHttpClient> self(this);
        CDataPackage data(text);
        m_sink->OnReceive(data, this);
    }
    if (IsDelivering(opening))
        m_sink->OnDisconnect(RV_OK, this);
}
