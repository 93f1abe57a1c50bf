#pragma once

#include "Ravlin/ravlin.h"
#include "tests/support/ravlin.h"
#include "tests/support/rawsocket.h"

#include <functional>
#include <string>
#include <vector>

namespace test {

// A downloader with a recording sink, and a save file that does not exist yet.
class CDownload : public IHttpGetFileSink {
public:
    explicit CDownload(const std::string& aFile = "saved") : file(aFile) {
        StartRavlin();
        DeleteFileA(file.c_str());
    }

    void Start(const std::string& aUrl, bool aRetry = false, bool aForceGetOn404 = false) {
        REQUIRE(downloader->Downlaod(aUrl, this, file, aRetry, aForceGetOn404) == RV_OK);
    }

    int AwaitResult() {
        REQUIRE(PumpUntil([&] { return results.size() > m_resultsRead; }));
        return results[m_resultsRead++];
    }

    std::string Saved() const { return ReadFile(file); }

    void OnDownloadResult(int aResult, IHttpGetFile*) override {
        results.push_back(aResult);
        if (const auto reaction = onResult)
            reaction();
    }

    void OnDownloadProgress(unsigned char aPercent, IHttpGetFile*) override {
        progress.push_back(aPercent);
        if (onProgress)
            onProgress();
    }

    std::string file;
    CSmartPointerT<IHttpGetFile> downloader = CSmartPointerT<IHttpGetFile>::Adopt(CreateHttpGetFile());
    std::vector<int> results;
    std::vector<int> progress;
    std::function<void()> onResult;
    std::function<void()> onProgress;

private:
    size_t m_resultsRead = 0;
};

// Takes the next request, which must ask for aRange or, if that is empty, for the whole file.
inline CRawConnection AcceptRequest(CRawListener& aListener, const std::string& aRange = "") {
    CRawConnection connection = aListener.Accept();
    const std::string head = connection.ReadHead();
    CAPTURE(head);
    CHECK(
        (aRange.empty() ? !Contains(head, "Range") : Contains(head, "\r\nRange: bytes=" + aRange + "\r\n")));
    return connection;
}

} // namespace test
