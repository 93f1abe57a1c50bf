/*
 * Declares the server side of one connection, which parses requests into the base's m_request and
 * sends answers from its m_response. A caller opens it with a sink, sets status and headers, and
 * then sends the body directly or gathers it first.
 */
#pragma once

#include "Ravlin/http/httpbase.h"
#include "Ravlin/message/parsehttpheader.h"

#include <string>

// The IHttpServer of one accepted connection. A request whose body is longer than HTTP_OPT_MAX_CONTENT is
// refused.
class CHttpServer final : public CHttpBaseT<IHttpServer> {
public:
    static constexpr int kDefaultMaxContent = 2 * 1024 * 1024;

    // Installs kDefaultMaxContent as the parser's limit, which SetOption can change.
    explicit CHttpServer(ITransport& aTransport);

    int OpenWithSink(ITransportSink* inSink) override;
    int SendData(CDataPackage& aBody) override;
    int SetOption(DWORD aCode, void* aArg) override;
    int GetOption(DWORD aCode, void* aArg) override;

    int SetOrAddResponseHeader(const std::string& aName, const std::string& aValue) override;
    int SetResponseStatus(int aStatus, const std::string& aReason) override;
    int GetRequestHeader(const std::string& aName, std::string& aValue) override;
    int GetRequestPath(std::string& aPath) override;
    int GetUploadFileInfo(CDataPackage& aBody, const std::string& aFieldName, std::string& aFileName,
                          std::string& aFileData) override;
    ITransport* GetTransport() override { return m_transport.Get(); }
    int AppendResponseData(CDataPackage& aData) override;
    int SendResponseData() override;

private:
    int ParserHttpProtocol_t(CDataPackage& aData) override;
    int RefuseRequest(int aReason);

    // Bound to m_request, which as a member of the base is constructed before it.
    CHttpRequestParser m_httpParser{m_request};
    CPackageChain m_responseBody;
    bool m_bOpened = false;
};
