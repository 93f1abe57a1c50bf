#include "Ravlin/ravlin.h"
#include "Tesmor/handle.h"
#include "bench/measure.h"
#include "tests/support/ravlin.h"

#include <psapi.h>
#include <wininet.h>

#include <algorithm>

namespace bench {
namespace {

constexpr char kSaveFile[] = "saved";
constexpr DWORD kReadSize = 128 * 1024;
constexpr int kRequestCount = 1000;

struct InternetTraits : HandleTraitsT<HINTERNET> {
    static void Close(HINTERNET aHandle) { InternetCloseHandle(aHandle); }
};

// The reference: WinINet without its cache, keeping the connection alive.
class CWinINet {
public:
    explicit CWinINet(DWORD aMoreFlags = 0) : m_flags(kFlags | aMoreFlags) {}

    // Gives the body's size. It is written to the file, if there is one.
    size_t Get(const char* aPath, HANDLE aFile = nullptr) {
        const CHandleT<InternetTraits> request(
            InternetOpenUrlA(m_session.Get(), CWebServer::GetUrl(aPath).c_str(), nullptr, 0, m_flags, 0));
        size_t size = 0;
        for (DWORD count; InternetReadFile(request.Get(), m_buffer.data(), kReadSize, &count) && count > 0;) {
            if (aFile)
                WriteFile(aFile, m_buffer.data(), count, &count, nullptr);
            size += count;
        }
        return size;
    }

private:
    static constexpr DWORD kFlags =
        INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_RELOAD;

    const DWORD m_flags;
    const CHandleT<InternetTraits> m_session{
        InternetOpenA("bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0)};
    std::vector<char> m_buffer = std::vector<char>(kReadSize);
};

class CDownloadSink final : public IHttpGetFileSink {
public:
    // Also notes the most private memory, if asked to.
    explicit CDownloadSink(size_t* aMostPrivate) : m_mostPrivate(aMostPrivate) {}

    void OnDownloadResult(int aResult, IHttpGetFile*) override { PostQuitMessage(aResult); }

    void OnDownloadProgress(unsigned char, IHttpGetFile*) override {
        if (m_mostPrivate && ++m_progress % kProgressPerSample == 0)
            *m_mostPrivate = std::max(*m_mostPrivate, test::PrivateBytes());
    }

private:
    static constexpr int kProgressPerSample = 16;

    size_t* const m_mostPrivate;
    int m_progress = 0;
};

// Sends each request when the one before has been answered.
class CRequestSeries final : public IHttpClientSink {
public:
    void OnConnect(int aResult, ITransport* aClient) override {
        CDataPackage noBody(0);
        if (RV_FAILED(aResult) || RV_FAILED(aResult = aClient->SendData(noBody)))
            PostQuitMessage(aResult);
    }

    void OnReceive(CDataPackage& aBody, ITransport* aClient) override {
        if (aBody.GetPackageLength() != CWebServer::kSmallSize)
            PostQuitMessage(RV_ERROR_FAILURE);
        else if (++m_answers == kRequestCount)
            PostQuitMessage(RV_OK);
        else
            OnConnect(RV_OK, aClient);
    }

    void OnSend(ITransport*) override {}
    void OnDisconnect(int aReason, ITransport*) override { PostQuitMessage(aReason); }

private:
    int m_answers = 0;
};

// Gives the rate in MB/s, if the saved file is what was served.
double FinishDownload(const CStopwatch& aWatch) {
    const double rate = CWebServer::kLargeSize / kMegabyte / aWatch.GetSeconds();
    test::RunOnHost(std::string("cmp files") + CWebServer::kLargePath + " " + kSaveFile);
    REQUIRE(DeleteFileA(kSaveFile));
    return rate;
}

double Download(const char* aPath, size_t* aMostPrivate = nullptr) {
    CDownloadSink sink(aMostPrivate);
    const CStopwatch watch;
    const auto downloader = CSmartPointerT<IHttpGetFile>::Adopt(CreateHttpGetFile());
    REQUIRE(downloader->Downlaod(CWebServer::GetUrl(aPath), &sink, kSaveFile, 0, 0) == RV_OK);
    REQUIRE(RunMessageLoop() == RV_OK);
    return FinishDownload(watch);
}

double DownloadWithWinINet() {
    CWinINet internet;
    const CStopwatch watch;
    CKernelHandle file(CreateFileA(kSaveFile, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    internet.Get(CWebServer::kLargePath, file.Get());
    file.Reset();
    return FinishDownload(watch);
}

double Request() {
    CRequestSeries series;
    CSmartPointerT<CHttpUrl> url;
    CSmartPointerT<IHttpClient> client;
    const CStopwatch watch;
    CHttpManager* const http = CHttpManager::Instance();
    REQUIRE(http->Url(url.Receive(), CWebServer::GetUrl(CWebServer::kSmallPath)) == RV_OK);
    REQUIRE(http->Client(client.Receive(), url.Get(), 0) == RV_OK);
    REQUIRE(client->AsyncOpen(&series) == RV_OK);
    REQUIRE(RunMessageLoop() == RV_OK);
    return kRequestCount / watch.GetSeconds();
}

double RequestWithWinINet(DWORD aMoreFlags) {
    CWinINet internet(aMoreFlags);
    const CStopwatch watch;
    for (int i = 0; i < kRequestCount; ++i)
        REQUIRE(internet.Get(CWebServer::kSmallPath) == CWebServer::kSmallSize);
    return kRequestCount / watch.GetSeconds();
}

PROCESS_MEMORY_COUNTERS ReadMemory() {
    PROCESS_MEMORY_COUNTERS memory{};
    REQUIRE(GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory)));
    return memory;
}

} // namespace

// This comes first, as a process's peak cannot be reset.
TEST_CASE_FIXTURE(CWebServer, "memory") {
    test::StartRavlin();
    const size_t idle = ReadMemory().WorkingSetSize;
    const double rate = Download(kSlowPath);
    Report("peak memory in a download of 256 MB", "MB", "idle",
           {ReadMemory().PeakWorkingSetSize / kMegabyte, idle / kMegabyte},
           {Target::EXCESS, Target::AT_MOST, 16});
    Remark("  which was held to", "MB/s", rate);

    // At full speed, the receive brake holds the peer back. Private memory is what the test measures.
    const size_t before = test::PrivateBytes();
    size_t most = before;
    Download(kLargePath, &most);
    Report("  growth of private memory at full speed", "MB", "idle", {most / kMegabyte, before / kMegabyte},
           {Target::EXCESS, Target::AT_MOST, 16});
}

TEST_CASE_FIXTURE(CWebServer, "download") {
    test::StartRavlin();
    Report("256 MB to a file", "MB/s", "WinINet",
           Compare([] { return Download(kLargePath); }, DownloadWithWinINet),
           {Target::RATIO, Target::AT_LEAST, 0.6});
}

TEST_CASE_FIXTURE(CWebServer, "requests") {
    test::StartRavlin();
    constexpr Target kThreefold = {Target::RATIO, Target::AT_LEAST, 3};
    Report("small keep-alive GETs on the main thread", "/s", "WinINet",
           Compare(Request, [] { return RequestWithWinINet(0); }), kThreefold);
    // Most of WinINet's time goes into looking for cookies, which our client does not keep.
    Report("  against WinINet with cookies turned off", "/s", "WinINet",
           Compare(Request, [] { return RequestWithWinINet(INTERNET_FLAG_NO_COOKIES); }), kThreefold);
}

} // namespace bench
