#include "Ravlin/message/parsehttpheader.h"

#include "Ravlin/message/httputil.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"
#include "Tesmor/text.h"

#include <algorithm>
#include <exception>
#include <type_traits>
#include <utility>

namespace {

template <class HeaderMgr>
constexpr bool kIsResponse = std::is_same_v<HeaderMgr, CHttpResponseHeaderMgr>;

// A response too long to gather ends the client's connection as memory it can't have; a request above the
// server's limit is refused as a bad request.
template <class HeaderMgr>
constexpr int kOverLimit = kIsResponse<HeaderMgr> ? RV_ERROR_OUT_OF_MEMORY : RV_ERROR_FAILURE;

constexpr size_t kGatherPieceSize = 1024 * 1024;

std::string_view GetUnread(const CDataPackage& aBlock) {
    return {aBlock.GetTopLevelReadPtr(), aBlock.GetTopLevelLength()};
}

} // namespace

template <class HeaderMgr>
CHttpParserT<HeaderMgr>::CHttpParserT(HeaderMgr& aHeaderMgr) : m_headerMgr(aHeaderMgr) {
    m_headerMgr.Reset();
}

template <class HeaderMgr>
int CHttpParserT<HeaderMgr>::Parse(CDataPackage& aData) {
    if (m_finished)
        Reset();
    while (!m_headerMgr.HaveAllHeaders()) {
        if (const int rv = ParseHead(aData); rv != RV_OK)
            return rv;
        if (!m_headerMgr.HaveAllHeaders())
            return RV_ERROR_PARTIAL_DATA;
        // Interim heads are part of the wait for the final one, and share its bound.
        if (IsInterim()) {
            if (m_interims == kMaxInterimResponses) {
                LOG_TRACE_THIS(LOG_ERROR, "CHttpParserT::Parse, too many interim responses!");
                return RV_ERROR_FAILURE;
            }
            const size_t headLength = m_headLength;
            const int interims = m_interims + 1;
            Reset();
            m_headLength = headLength;
            m_interims = interims;
            continue;
        }
        if (!DecideFraming())
            return RV_ERROR_FAILURE;
        if (m_framing == Framing::Length && IsOverGatherLimit(m_contentLength)) {
            LOG_TRACE_THIS(LOG_WARN, "CHttpParserT::Parse, content too long to gather! length="
                                         << m_contentLength << " max=" << m_gatherLimit);
            return kOverLimit<HeaderMgr>;
        }
    }

    // The peer decides how much is gathered, so running out of memory must only end this connection.
    try {
        const int rv = HandleContent(aData);
        if (rv == RV_ERROR_OUT_OF_MEMORY)
            Reset();
        return rv;
    } catch (const std::exception&) {
        Reset();
        return RV_ERROR_OUT_OF_MEMORY;
    }
}

template <class HeaderMgr>
bool CHttpParserT<HeaderMgr>::FinishAtClose(bool aGraceful) {
    return aGraceful && m_framing == Framing::UntilClose && !std::exchange(m_finished, true);
}

template <class HeaderMgr>
int CHttpParserT<HeaderMgr>::GetContent(std::string& aContent) {
    LOG_ASSERT_RETURN(m_finished || m_bPartCallback, RV_ERROR_NOT_INITIALIZED);
    std::vector<std::string> pieces = TakeContentPieces();
    aContent = std::move(pieces.front());
    for (size_t i = 1; i < pieces.size(); ++i)
        aContent.append(std::exchange(pieces[i], {}));
    return RV_OK;
}

template <class HeaderMgr>
std::vector<std::string> CHttpParserT<HeaderMgr>::TakeContentPieces() {
    LOG_ASSERT_RETURN(m_finished || m_bPartCallback, std::vector<std::string>(1));
    std::vector<std::string> pieces = std::exchange(m_pieces, {});
    if (pieces.empty() || !m_content.empty())
        pieces.push_back(std::exchange(m_content, {}));
    m_gathered = 0;
    return pieces;
}

template <class HeaderMgr>
void CHttpParserT<HeaderMgr>::Reset() {
    m_headerMgr.Reset();
    m_lineBuffer.clear();
    m_headLength = 0;
    m_interims = 0;
    m_framing = Framing::Undecided;
    m_decoder.reset();
    m_contentLength = 0;
    m_contentRead = 0;
    std::string().swap(m_content);
    std::string().swap(m_decoded);
    m_pieces.clear();
    m_gathered = 0;
    m_finished = false;
    m_mustClose = false;
}

template <class HeaderMgr>
std::optional<int64_t> CHttpParserT<HeaderMgr>::GetBodyLength() const {
    return m_framing == Framing::Length ? std::optional(m_contentLength) : std::nullopt;
}

template <class HeaderMgr>
int CHttpParserT<HeaderMgr>::ParseHead(CDataPackage& aData) {
    for (CDataPackage* block = &aData; block; block = block->GetNext()) {
        while (block->GetTopLevelLength() > 0 && !m_headerMgr.HaveAllHeaders()) {
            const std::string_view unread = GetUnread(*block);
            const size_t length = std::min(unread.find('\n'), unread.size() - 1) + 1;
            m_headLength += length;
            if (m_headLength > kMaxHttpHeadLength) {
                LOG_TRACE_THIS(LOG_ERROR, "CHttpParserT::ParseHead, head too long!");
                return RV_ERROR_FAILURE;
            }
            m_lineBuffer.append(unread.substr(0, length));
            block->AdvanceTopLevelReadPtr(length);
            if (m_lineBuffer.back() != '\n')
                break;

            if (!EndsWith(m_lineBuffer, kHttpLineEnd)) {
                LOG_TRACE_THIS(LOG_ERROR, "CHttpParserT::ParseHead, not \"\\r\\n\"!");
                return RV_ERROR_FAILURE;
            }
            if (!m_headerMgr.ParseLine(m_lineBuffer))
                return RV_ERROR_FAILURE;
            m_lineBuffer.clear();
        }
    }
    return RV_OK;
}

// An interim response tells of progress, and the final one follows on the same connection. A switch of
// protocols is final.
template <class HeaderMgr>
bool CHttpParserT<HeaderMgr>::IsInterim() const {
    if constexpr (kIsResponse<HeaderMgr>) {
        const int status = m_headerMgr.GetStatusCode();
        return status / 100 == 1 && status != HTTP_CODE_SWITCHING_PROTOCOLS;
    }
    return false;
}

// A coding list that does not end in chunked leaves a response running to the close, and a request with no
// reliable end. Beside a transfer coding, a length is the mark of a message meant to be read two ways.
template <class HeaderMgr>
bool CHttpParserT<HeaderMgr>::DecideFraming() {
    const bool hasCoding = m_headerMgr.HasTransferEncoding();
    const bool hasLength = m_headerMgr.FindHeader(CHttpAtomList::kContentLength) != nullptr;
    if constexpr (!kIsResponse<HeaderMgr>) {
        // Even a request whose body is not wanted must not leave its body to be read as the next request.
        if ((hasCoding && (hasLength || !m_headerMgr.IsChunked())) || !m_headerMgr.HasValidContentLength()) {
            LOG_TRACE_THIS(LOG_ERROR, "CHttpParserT::DecideFraming, ambiguous framing of a request!");
            return false;
        }
    }
    m_framing = Framing::Length;
    if (HasNoBody())
        return true;

    if (hasCoding) {
        m_mustClose = hasLength || m_headerMgr.GetVersion() == HTTP_VERSION_1_0;
        if (m_headerMgr.IsChunked()) {
            m_framing = Framing::Chunked;
            // A chunk that would take a gathered body over its limit is refused when it is announced.
            m_decoder.emplace(m_bPartCallback ? std::numeric_limits<int64_t>::max() : m_gatherLimit);
        } else {
            m_framing = Framing::UntilClose;
        }
        return true;
    }
    if (!m_headerMgr.HasValidContentLength()) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpParserT::DecideFraming, Content-Length is not one length!");
        return false;
    }
    if (const int64_t length = m_headerMgr.GetContentLength(); length >= 0)
        m_contentLength = length;
    else if constexpr (kIsResponse<HeaderMgr>)
        m_framing = Framing::UntilClose;
    return true;
}

template <class HeaderMgr>
bool CHttpParserT<HeaderMgr>::HasNoBody() const {
    if constexpr (kIsResponse<HeaderMgr>) {
        if (IsBodilessResponse(m_headerMgr.GetStatusCode(), m_requestMethod))
            return true;
    }
    return m_noBody;
}

template <class HeaderMgr>
int CHttpParserT<HeaderMgr>::HandleContent(CDataPackage& aData) {
    for (CDataPackage* block = &aData; block; block = block->GetNext()) {
        if (block->GetTopLevelLength() == 0)
            continue;
        if (const int rv = TakeContent(*block); rv != RV_OK)
            return rv;
    }

    if (m_framing == Framing::Length) {
        m_finished = m_contentRead == m_contentLength;
        if (const DWORD surplus = aData.GetPackageLength(); surplus > 0 && m_contentLength > 0) {
            LOG_TRACE_THIS(LOG_WARN, "CHttpParserT::HandleContent, m_contentRead=" << m_contentRead + surplus
                                                                                   << " > m_contentLength="
                                                                                   << m_contentLength);
        }
    } else if (m_framing == Framing::Chunked) {
        m_finished = m_decoder->IsDone();
    }
    return m_finished || m_bPartCallback ? RV_OK : RV_ERROR_PARTIAL_DATA;
}

template <class HeaderMgr>
int CHttpParserT<HeaderMgr>::TakeContent(CDataPackage& aBlock) {
    const std::string_view unread = GetUnread(aBlock);
    size_t taken = unread.size();
    if (m_framing == Framing::Chunked) {
        m_decoded.clear();
        std::string& target = m_bPartCallback ? m_content : m_decoded;
        if (!m_decoder->HandleChunkedContent(target, taken, unread.data(), unread.size()))
            return m_decoder->IsOverLimit() ? kOverLimit<HeaderMgr> : RV_ERROR_FAILURE;
        if (!m_bPartCallback && !Gather(m_decoded))
            return kOverLimit<HeaderMgr>;
    } else {
        if (m_framing == Framing::Length)
            taken = static_cast<size_t>(std::min<int64_t>(taken, m_contentLength - m_contentRead));
        if (m_bPartCallback)
            m_content.append(unread.substr(0, taken));
        else if (!Gather(unread.substr(0, taken)))
            return kOverLimit<HeaderMgr>;
        m_contentRead += taken;
    }
    aBlock.AdvanceTopLevelReadPtr(taken);
    return RV_OK;
}

// Each piece grows to its full size and no further, so the room taken stays close to the bytes held.
template <class HeaderMgr>
bool CHttpParserT<HeaderMgr>::Gather(std::string_view aBytes) {
    if (IsOverGatherLimit(m_gathered + static_cast<int64_t>(aBytes.size()))) {
        LOG_TRACE_THIS(LOG_WARN, "CHttpParserT::HandleContent, content too long to gather! length>"
                                     << m_gathered + aBytes.size() << " max=" << m_gatherLimit);
        return false;
    }
    m_gathered += aBytes.size();
    while (!aBytes.empty()) {
        const size_t length = std::min(aBytes.size(), kGatherPieceSize - m_content.size());
        // Once a body fills a piece, the next ones are taken whole at once.
        if (m_content.size() + length > m_content.capacity()) {
            m_content.reserve(m_pieces.empty()
                                  ? std::min(kGatherPieceSize,
                                             std::max(2 * m_content.capacity(), m_content.size() + length))
                                  : kGatherPieceSize);
        }
        m_content.append(aBytes.substr(0, length));
        aBytes.remove_prefix(length);
        if (m_content.size() == kGatherPieceSize)
            m_pieces.push_back(std::exchange(m_content, {}));
    }
    return true;
}

template class CHttpParserT<CHttpRequestHeaderMgr>;
template class CHttpParserT<CHttpResponseHeaderMgr>;
