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

// The committed private pages, counted region by region: Wine leaves the process's own figure at 0.
inline SIZE_T PrivateBytes() {
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (const char* address = nullptr;
         VirtualQuery(address, &region, sizeof(region)) == sizeof(region) && region.RegionSize > 0;
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
    }
    return total;
}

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
