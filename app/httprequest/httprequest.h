#pragma once

#include "Tesmor/datapackage.h"
#include "Tesmor/stringwrapper.h"
#include "Tesmor/utiltemplate.h"

class IHttpRequest;

class IHttpRequestSink {
public:
    // The result is RV_OK for status 200 and RV_ERROR_HTTP_STATUS for any other, both with the response body,
    // or RV_ERROR_FAILURE with an empty package when no connection could be made or kept. The data is lent
    // for the call. The sink may start the next request, or release the request, from inside it.
    virtual void OnRequestEnd(int aResult, IHttpRequest* aRequest, CDataPackage* aData) = 0;

protected:
    ~IHttpRequestSink() = default;
};

// One GET or POST at a time, directly or through the system's proxy, retried after a second when the
// connection fails. A connection that the server keeps alive serves the next request to the same server.
// Lives on one thread, which Ravlin must know. The sink is borrowed and hears once of each request that
// started, never from inside Get or Post. The last release ends a running request without a word.
class IHttpRequest : public IReferenceControl {
public:
    // Each failed connect and each sending uses up one of the retries. Answers RV_OK when the request has
    // started, RV_ERROR_INVALID_STATE while another is running, and RV_ERROR_FAILURE for a malformed URL.
    virtual int Get(const CStringWrapper& aUrl, IHttpRequestSink* aSink, int aRetries) = 0;
    virtual int Post(const CStringWrapper& aUrl, CDataPackage& aBody, IHttpRequestSink* aSink,
                     int aRetries) = 0;
};

// The new request has no reference yet: the caller adds the first.
IHttpRequest* CreateHttpRequest();
