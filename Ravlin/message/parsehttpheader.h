#pragma once

#include "Ravlin/message/httpchunkeddatadecoder.h"
#include "Ravlin/message/httpheader.h"
#include "Tesmor/datapackage.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Turns the bytes of one connection into messages, one after the other: the head goes into the borrowed
// header manager, and the body is gathered here. HeaderMgr is the request or the response form.
//
// The result does not depend on how the bytes are cut. Where two readers could disagree on where a message
// ends, it is refused; interim responses are skipped, up to a bound.
template <class HeaderMgr>
class CHttpParserT {
public:
    // The interim responses that may come ahead of the final one. Their heads count toward its length.
    static constexpr int kMaxInterimResponses = 16;

    explicit CHttpParserT(HeaderMgr& aHeaderMgr);

    // Reads on in the current message or, when that is finished, starts the next. Bytes that follow the
    // message stay unread in the package. Answers
    // - RV_OK when there is content to take: the message is finished, or its head is and parts are wanted;
    // - RV_ERROR_PARTIAL_DATA when more bytes are needed first;
    // - RV_ERROR_FAILURE for malformed input;
    // - RV_ERROR_OUT_OF_MEMORY for a body too large to hold: one that is gathered and says or grows beyond
    // the
    //   gather limit, or one that memory can't take.
    int Parse(CDataPackage& aData);

    // The peer has closed, gracefully or not. True when that finishes a body that had no other end; an
    // abortive close never does.
    bool FinishAtClose(bool aGraceful);

    // Takes the body, or the part of it that came since the last call. Only a finished message, or one whose
    // parts are wanted, has content to take.
    int GetContent(std::string& aContent);

    // The same content, in the pieces that hold it, so that it never needs its room twice. There is at least
    // one piece.
    std::vector<std::string> TakeContentPieces();

    // Forgets the message, head included, but keeps the settings below.
    void Reset();

    bool IsFinished() const { return m_finished; }

    // The connection can carry no further message after this one.
    bool MustCloseAfter() const { return m_mustClose; }

    // The length of the body, once the head has told it; nothing for a chunked body or one without a length.
    std::optional<int64_t> GetBodyLength() const;

    // Messages have no body, whatever their heads say.
    void SetNoBody(bool aNoBody) { m_noBody = aNoBody; }
    bool GetNoBody() const { return m_noBody; }

    // The body may be taken in parts before it is finished.
    void SetPartCallback(bool aPartCallback) { m_bPartCallback = aPartCallback; }
    bool GetPartCallback() const { return m_bPartCallback; }

    // The longest body that is gathered whole; parts that are taken as they come have no limit.
    void SetGatherLimit(int64_t aLimit) { m_gatherLimit = aLimit; }
    int64_t GetGatherLimit() const { return m_gatherLimit; }

    // The method that responses answer: HEAD gets no body, and a granted CONNECT none either.
    void SetRequestMethod(HttpAtom aMethod) { m_requestMethod = aMethod; }

private:
    enum class Framing { Undecided, Length, Chunked, UntilClose };

    int ParseHead(CDataPackage& aData);
    bool IsInterim() const;
    bool DecideFraming();
    bool HasNoBody() const;
    int HandleContent(CDataPackage& aData);
    int TakeContent(CDataPackage& aBlock);
    bool Gather(std::string_view aBytes);
    bool IsOverGatherLimit(int64_t aLength) const { return !m_bPartCallback && aLength > m_gatherLimit; }

    HeaderMgr& m_headerMgr;
    std::string m_lineBuffer;
    size_t m_headLength = 0;
    int m_interims = 0;
    Framing m_framing = Framing::Undecided;
    std::optional<CHttpChunkedDataDecoder> m_decoder;
    int64_t m_contentLength = 0;
    int64_t m_contentRead = 0;
    // A gathered body is kept in pieces of a bounded size, so that it never needs twice its room to grow.
    std::string m_content;
    std::vector<std::string> m_pieces;
    // The chunks of one packet, on their way to the pieces.
    std::string m_decoded;
    int64_t m_gathered = 0;
    bool m_finished = false;
    bool m_mustClose = false;

    bool m_noBody = false;
    bool m_bPartCallback = false;
    int64_t m_gatherLimit = std::numeric_limits<int64_t>::max();
    HttpAtom m_requestMethod = nullptr;
};

using CHttpRequestParser = CHttpParserT<CHttpRequestHeaderMgr>;
using CHttpResponseParser = CHttpParserT<CHttpResponseHeaderMgr>;
