#include "Ravlin/message/multipart.h"

#include "Ravlin/message/httputil.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"
#include "Tesmor/text.h"

#include <optional>

namespace {

constexpr size_t kNowhere = std::string_view::npos;
constexpr std::string_view kName = "name=\"";
constexpr std::string_view kFileName = "filename=\"";
constexpr std::string_view kEmptyLine = "\r\n\r\n";

int Refuse(std::string_view aWhy, std::string_view aDetail = {}) {
    LOG_TRACE(LOG_ERROR, "CHttpServer::GetUploadFileInfo, " << aWhy << aDetail);
    return RV_ERROR_FAILURE;
}

// Empty when the content type names none.
std::string_view GetBoundary(std::string_view aContentType) {
    constexpr std::string_view kParameter = "boundary=";
    const size_t at = FindNoCase(aContentType, kParameter);
    if (at == kNowhere)
        return {};
    const std::string_view value = aContentType.substr(at + kParameter.size());
    if (StartsWith(value, "\""))
        return value.substr(1, value.find('"', 1) - 1);
    return Trim(value.substr(0, value.find(';')));
}

// The boundary text ends a part only on a line of its own, or with the two dashes that close the body.
size_t FindDelimiter(std::string_view aText, std::string_view aDelimiter) {
    for (size_t at = aText.find(aDelimiter); at != kNowhere; at = aText.find(aDelimiter, at + 1)) {
        std::string_view rest = aText.substr(at + aDelimiter.size());
        rest = TrimLeft(rest.substr(StartsWith(rest, "--") ? 2 : 0), " \t");
        if (StartsWith(rest, kHttpLineEnd) || rest.empty())
            return at;
    }
    return kNowhere;
}

// aPart starts inside the head of the wanted part and runs to the end of the body.
int TakeFile(std::string_view aPart, std::string_view aDelimiter, std::string& aFileName,
             std::string& aFileData) {
    const size_t end = FindDelimiter(aPart, aDelimiter);
    const std::string_view part = aPart.substr(0, end);
    const size_t emptyLine = part.find(kEmptyLine);
    const std::string_view head = part.substr(0, emptyLine);

    std::optional<std::string_view> path;
    if (const size_t at = head.find(kFileName); at == kNowhere) {
        LOG_TRACE(LOG_ERROR, "CHttpServer::GetUploadFileInfo, 'filename=\"' not found!");
    } else {
        const std::string_view rest = head.substr(at + kFileName.size());
        const size_t quote = rest.find('"');
        if (quote == kNowhere)
            return Refuse("'\"' not found!");
        path = rest.substr(0, quote);
    }
    if (emptyLine == kNowhere)
        return Refuse("double 'cr-ln' not found!");
    if (end == kNowhere)
        return Refuse("ending boundary string not found!");

    if (path)
        aFileName = path->substr(path->find_last_of("\\/") + 1);
    aFileData = part.substr(emptyLine + kEmptyLine.size());
    return RV_OK;
}

} // namespace

int FindUploadedFile(std::string_view aContentType, std::string_view aBody, std::string_view aFieldName,
                     std::string& aFileName, std::string& aFileData) {
    if (!StartsWithNoCase(aContentType, "multipart/form-data"))
        return Refuse("invalid Content-Type:", aContentType);
    const std::string_view boundary = GetBoundary(aContentType);
    if (boundary.empty())
        return Refuse("boundary param not found!");
    const std::string delimiter = std::string("\r\n--").append(boundary);

    for (std::string_view rest = aBody;;) {
        const size_t name = rest.find(kName);
        if (name == kNowhere)
            return Refuse("'name=\"' not found!");
        rest.remove_prefix(name + kName.size());
        if (rest.size() < aFieldName.size())
            return Refuse("no enough data!");
        if (StartsWithNoCase(rest, aFieldName) && StartsWith(rest.substr(aFieldName.size()), "\""))
            return TakeFile(rest, delimiter, aFileName, aFileData);

        const size_t next = FindDelimiter(rest, delimiter);
        if (next == kNowhere)
            return Refuse("beginning boundary string not found!");
        rest.remove_prefix(next + delimiter.size());
    }
}
