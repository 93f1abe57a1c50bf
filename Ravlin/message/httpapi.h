#pragma once

#include "Ravlin/export.h"
#include "Ravlin/message/httpinterface.h"

#include <string>

class CHttpProxyInfo;
class IHttpGetFile;

enum HttpClientFlag : DWORD {
    // When the server can't be reached within five seconds, try the proxies that the system's settings name.
    HTTP_CLIENT_PROXY_FALLBACK = 1,
};

// Makes the HTTP objects. Each comes with one reference for the caller.
class RAVLIN_API CHttpManager {
public:
    static CHttpManager* Instance();

    // aFlags is 0 or HTTP_CLIENT_PROXY_FALLBACK.
    int Client(IHttpClient*& aClient, CHttpUrl* inURL, DWORD aFlags);

    // A client that uses the given proxy and no other.
    int CreateHttpClientViaProxy(IHttpClient*& aClient, CHttpUrl* inURL, CHttpProxyInfo* inProxy);

    int Server(IHttpAcceptor*& aAcceptor, DWORD aReserved, ThreadStrategy aStrategy);
    int Url(CHttpUrl*& aUrl, const CStringWrapper& aText);
};

class IHttpGetFileSink {
public:
    // 0 when the file is whole, RV_ERROR_NOT_FOUND for status 404, else the reason of the failure.
    virtual void OnDownloadResult(int aResult, IHttpGetFile* aDownloader) = 0;
    virtual void OnDownloadProgress(unsigned char aPercent, IHttpGetFile* aDownloader) = 0;

protected:
    ~IHttpGetFileSink() = default;
};

// Downloads one URL at a time, without a proxy, resuming after a broken connection. It lives on the thread
// that made it. The sink is borrowed, and may stop, restart or release the downloader from any callback.
class RAVLIN_API IHttpGetFile : public IReferenceControl {
public:
    // For implementations outside the library. The interface has no state to copy.
    IHttpGetFile();
    IHttpGetFile(const IHttpGetFile&);
    IHttpGetFile& operator=(const IHttpGetFile&);

    // Continues the save file from its present size, or downloads into memory when aSaveFile is empty. The
    // name is in the ANSI code page. An "https" URL is fetched as "http" from port 80. aRetry keeps trying
    // every second until the server answers, and a404ForceGet does so on status 404 too. While a download
    // runs, further requests wait their turn.
    virtual int Downlaod(const std::string& aUrl, IHttpGetFileSink* aSink, const std::string& aSaveFile,
                         int aRetry, int a404ForceGet) = 0;

    // The same, from aProxyUrl; aUrl is used when that can't be reached.
    virtual int DownloadWithProxy(const std::string& aUrl, const std::string& aProxyUrl,
                                  IHttpGetFileSink* aSink, const std::string& aSaveFile, int aRetry,
                                  int a404ForceGet) = 0;

    // How much has come of what this download had to fetch; 0 while that size is unknown.
    virtual unsigned char GetPercent() = 0;

    // Abandons the running download and deletes its data, with no callback.
    virtual int Stop() = 0;

    // A download into memory, which the downloader owns until the next one starts.
    virtual CDataPackage* GetDataPackage() = 0;

    // The URL of the latest download, or only its path.
    virtual const std::string& GetUrl(bool aFull) = 0;
    virtual const std::string& GetSaveFile() = 0;
};

// A new downloader with one reference for the caller, or null without memory.
extern "C" RAVLIN_API IHttpGetFile* CreateHttpGetFile();
