#pragma once

#include "Ravlin/message/httpurl.h"
#include "Ravlin/transport/transportinterface.h"

#include <string>

// The option codes that HTTP objects add to TransportOption. Each takes a pointer to an int.
enum HttpOption : DWORD {
    // File client: deliver before AsyncOpen returns.
    HTTP_OPT_FILE_SYNC = 301,
    // SendData leaves "Content-Length" as the caller set it.
    HTTP_OPT_NO_AUTO_CONTENT_LENGTH = 311,
    // Received messages have no body, whatever their heads say.
    HTTP_OPT_NO_RESPONSE_BODY = 312,
    // Only the next SendData sends a head; later ones continue its body. Setting it again starts a new head.
    HTTP_OPT_MULTI_SEND = 313,
    // Server: the longest body of a POST request, 2 MiB at first. Client: the longest response body that is
    // gathered whole, 64 MiB at first; a response that says or brings more ends with RV_ERROR_OUT_OF_MEMORY.
    // Bodies taken in parts have no limit.
    HTTP_OPT_MAX_CONTENT = 314,
    // Client, set only: hand out the body piece by piece as it arrives.
    HTTP_OPT_PART_CALLBACK = 315,
    // Client, get only: 0 when the response says "Connection: close".
    HTTP_OPT_KEEP_ALIVE = 316,
    // Client: the seconds that a response may keep silent, 60 at first, 0 for no limit. When they pass, the
    // request ends with RV_ERROR_TIMEOUT and the connection is closed.
    HTTP_OPT_RESPONSE_TIMEOUT = 317,
};

// OnReceive brings the body of a response, empty or not, whatever its status, but for redirects and
// challenges. Bytes that nobody asked for, such as those that follow a complete body, close the connection
// with RV_ERROR_UNEXPECTED.
class IHttpClientSink : public ITransportSink {
public:
    // The connection stands (0), and the sink sends its request; or it could not be made. A plain client
    // calls this again for the new connection after a redirect, and when a challenge needs one.
    virtual void OnConnect(int aResult, ITransport* aClient) = 0;
};

// The requesting side of one HTTP/1.1 connection. It lives on the thread that made it, and calls back there.
// SendData sends a whole request with the package as its body. The sink is borrowed: it may disconnect or
// release the client from inside any callback, and nothing is called after Disconnect or the last release.
// A name, value or path that holds a line break is refused with RV_ERROR_INVALID_ARG.
class IHttpClient : public ITransport {
public:
    // Connects; OnConnect tells the outcome. There is no encryption, so the URL must be an "http" one, unless
    // the method is CONNECT.
    virtual int AsyncOpen(IHttpClientSink* aSink) = 0;

    // The URL in use, which a redirect replaces, with a reference for the caller.
    virtual int GetUrl(CHttpUrl*& aUrl) = 0;

    // A value joins an earlier one unless the header is single-valued; an empty value removes the header.
    virtual int SetOrAddRequestHeader(const std::string& aName, const std::string& aValue) = 0;
    virtual int SetRequestMethod(const std::string& aMethod) = 0;
    virtual int SetPath(const std::string& aPath) = 0;
    virtual int GetRequestMethod(std::string& aMethod) = 0;

    // Fails, and writes -1, until a status line has arrived.
    virtual int GetResponseStatus(int& aStatus) = 0;
    virtual int GetResponseHeader(const std::string& aName, std::string& aValue) = 0;
};

// The answering side of one HTTP connection, opened with OpenWithSink. OnReceive brings the body of each
// request, and SendData sends a whole response; its status and headers stay for the next one. The rules for
// threads, the sink and line breaks are those of IHttpClient.
class IHttpServer : public ITransport {
public:
    virtual int SetOrAddResponseHeader(const std::string& aName, const std::string& aValue) = 0;
    virtual int SetResponseStatus(int aStatus, const std::string& aReason) = 0;
    virtual int GetRequestMethod(std::string& aMethod) = 0;
    virtual int GetRequestHeader(const std::string& aName, std::string& aValue) = 0;
    virtual int GetRequestPath(std::string& aPath) = 0;

    // Takes the file of one field out of the request's "multipart/form-data" body. The file name comes
    // without its directory, and is left alone when the field has none.
    virtual int GetUploadFileInfo(CDataPackage& aBody, const std::string& aFieldName, std::string& aFileName,
                                  std::string& aFileData) = 0;

    // The connection beneath; no reference is added.
    virtual ITransport* GetTransport() = 0;

    // Gather a body piece by piece, then send it as one response.
    virtual int AppendResponseData(CDataPackage& aData) = 0;
    virtual int SendResponseData() = 0;
};

class IHttpAcceptorSink {
public:
    // The server is lent for the call: a sink that keeps it adds a reference and opens it.
    virtual void OnAccept(IHttpServer* aServer) = 0;

protected:
    ~IHttpAcceptorSink() = default;
};

// Listens on a TCP address and turns each connection into an IHttpServer. The sink is borrowed until
// StopListen or the last release. With TS_NETWORK_THREAD it is called on each connection's network thread,
// and stopping does not wait for a call that has begun there.
class IHttpAcceptor : public IReferenceControl {
public:
    virtual int StartListen(IHttpAcceptorSink* aSink, const CNetAddress& aLocal) = 0;
    virtual int StopListen(int aReason) = 0;
};
