/*
 * Serves the HTTP requests of one connection: incoming bytes pass through the parser into
 * m_request, the body of a complete request goes on through Deliver, and the answer takes shape in
 * m_response until SendData puts it on the transport. The first send of an answer carries the
 * head, so status and headers have to be set before it. A body can also be gathered in
 * m_responseBody and sent in one go.
 */
#include "Ravlin/http/httpsvr.h"

#include "Ravlin/message/httputil.h"
#include "Ravlin/message/multipart.h"
#include "Tesmor/log.h"

#include <utility>

CHttpServer::CHttpServer(ITransport& aTransport) {
    m_transport = &aTransport;
    m_httpParser.SetGatherLimit(kDefaultMaxContent);
}

// A second call only replaces the sink. The default status and version are set once, so an answer
// already prepared is not reset by it.
int CHttpServer::OpenWithSink(ITransportSink* inSink) {
    LOG_ASSERT_RETURN(inSink, RV_ERROR_INVALID_ARG);
    m_sink = inSink;
    if (std::exchange(m_bOpened, true))
        return RV_OK;

    LOG_ASSERT_RETURN(m_transport, RV_ERROR_NOT_INITIALIZED);
    m_response.SetStatus(HTTP_CODE_OK, "OK");
    m_response.SetVersion(HTTP_VERSION_1_1);
    return m_transport->OpenWithSink(this);
}

int CHttpServer::SendData(CDataPackage& aBody) {
    LOG_ASSERT_RETURN(m_transport, RV_ERROR_NOT_INITIALIZED);
    // m_bSendHead marks a head that is still due; without it these bytes belong to an answer
    // already begun.
    if (!m_bSendHead)
        return SendMoreBody(aBody);

    // Without a length a client could only wait for the close. Some answers must not carry one.
    const bool mayHaveLength = !IsBodilessResponse(m_response.GetStatusCode(), m_request.GetMethod());
    const int rv = SendHeadAndBody(m_response, aBody, mayHaveLength);
    if (rv != RV_OK)
        LOG_TRACE_THIS(LOG_ERROR, "CHttpServer::SendData, it's impossible that sending first packet failed!");
    return rv;
}

int CHttpServer::SetOption(DWORD aCode, void* aArg) {
    if (!aArg)
        return RV_ERROR_INVALID_ARG;
    switch (aCode) {
    case HTTP_OPT_NO_RESPONSE_BODY:
        m_httpParser.SetNoBody(*static_cast<int*>(aArg));
        return RV_OK;
    case HTTP_OPT_MAX_CONTENT:
        if (*static_cast<int*>(aArg) < 0)
            return RV_ERROR_INVALID_ARG;
        m_httpParser.SetGatherLimit(*static_cast<int*>(aArg));
        return RV_OK;
    default:
        return SetOption_i(aCode, aArg);
    }
}

int CHttpServer::GetOption(DWORD aCode, void* aArg) {
    if (!aArg)
        return RV_ERROR_INVALID_ARG;
    switch (aCode) {
    case HTTP_OPT_NO_RESPONSE_BODY:
        *static_cast<int*>(aArg) = m_httpParser.GetNoBody();
        return RV_OK;
    case HTTP_OPT_MAX_CONTENT:
        *static_cast<int*>(aArg) = static_cast<int>(m_httpParser.GetGatherLimit());
        // The cast back to int loses nothing, since the limit is set only from kDefaultMaxContent
        // or from an int that SetOption found not negative.
        return RV_OK;
    default:
        return GetOption_i(aCode, aArg);
    }
}

int CHttpServer::SetOrAddResponseHeader(const std::string& aName, const std::string& aValue) {
    return SetHeaderByName(m_response, aName, aValue);
}

int CHttpServer::SetResponseStatus(int aStatus, const std::string& aReason) {
    // The reason is written into the status line, where a line break would end that line early and
    // turn the rest into header text. The earlier status stays when this one is refused.
    if (HasLineBreak(aReason))
        return RV_ERROR_INVALID_ARG;
    m_response.SetStatus(aStatus, aReason);
    return RV_OK;
}

int CHttpServer::GetRequestHeader(const std::string& aName, std::string& aValue) {
    return GetHeaderByName(m_request, aName, aValue);
}

int CHttpServer::GetRequestPath(std::string& aPath) {
    aPath = m_request.GetPath();
    return aPath.empty() ? RV_ERROR_FAILURE : RV_OK;
}

int CHttpServer::GetUploadFileInfo(CDataPackage& aBody, const std::string& aFieldName, std::string& aFileName,
                                   std::string& aFileData) {
    std::string contentType;
    m_request.GetHeader(CHttpAtomList::kContentType, contentType);
    return FindUploadedFile(contentType, aBody.FlattenPackage(), aFieldName, aFileName, aFileData);
}

int CHttpServer::AppendResponseData(CDataPackage& aData) {
    // An empty package is a success that adds no block to the chain.
    return aData.GetPackageLength() > 0 ? m_responseBody.Append(aData) : RV_OK;
}

int CHttpServer::SendResponseData() {
    // Take empties the chain before the send, so the next answer starts afresh even when this one
    // fails. With nothing gathered an empty package goes out instead, because the head must still
    // be sent.
    const CPackagePtr body = m_responseBody.Take();
    CDataPackage empty(0);
    return SendData(body ? *body : empty);
}

// Bytes that follow a request in its packet are the next request, just as they would be in a later packet.
int CHttpServer::ParserHttpProtocol_t(CDataPackage& aData) {
    while (aData.GetPackageLength() > 0) {
        // With one and a half requests in a packet, the first pass delivers the whole one and the
        // second returns RV_ERROR_PARTIAL_DATA for the rest. Any other error ends in
        // RefuseRequest.
        if (const int rv = m_httpParser.Parse(aData); rv != RV_OK)
            return rv == RV_ERROR_PARTIAL_DATA ? rv : RefuseRequest(rv);
        std::string content;
        m_httpParser.GetContent(content);
        CDataPackage body(content);
        // When Deliver answers false, the bytes left in the packet are not parsed.
        if (!Deliver(body))
            break;
    }
    return RV_OK;
}

// Where this request ends is unknown, so the connection can carry nothing more. The client hears why.
int CHttpServer::RefuseRequest(int aReason) {
    CHttpResponseHeaderMgr head;
    head.SetVersion(HTTP_VERSION_1_1);
    head.SetStatus(HTTP_CODE_BAD_REQUEST, "Bad Request");
    head.SetOrAddHeader(CHttpAtomList::kConnection, "close");
    head.SetOrAddHeader(CHttpAtomList::kContentLength, "0");
    CDataPackage noBody(0);
    // Makes the refusal go out with a head of its own, even if an earlier answer had already sent
    // one.
    m_bSendHead = true;
    SendHeadAndBody(head, noBody, true);

    // The sink is taken out before the transport closes, so that it hears of the end once, from
    // here and with the parser's reason. No member is used after that call.
    ITransportSink* sink = std::exchange(m_sink, nullptr);
    CloseTransport(RV_OK);
    if (sink)
        sink->OnDisconnect(aReason, this);
    return RV_OK;
}
