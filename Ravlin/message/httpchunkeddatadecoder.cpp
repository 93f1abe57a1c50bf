/*
 * Turns a chunked body back into plain data with a state machine that can stop after any byte and
 * go on with the next buffer. The states run from size line to data to the line end after it and
 * back, until a size of 0 leads to the trailers and an empty line ends the body. m_line and
 * m_lineBytesAllowed carry an unfinished line across calls, m_chunkLeft an unfinished chunk.
 */
#include "Ravlin/message/httpchunkeddatadecoder.h"

#include "Tesmor/log.h"
#include "Tesmor/text.h"

#include <algorithm>
#include <optional>

namespace {

// Drops an extension and a "0x" prefix: "0x1A;a=b" gives 26. Text that is no hexadecimal number
// gives no value.
std::optional<uint64_t> ParseChunkSize(std::string_view aLine) {
    std::string_view digits = Trim(aLine.substr(0, aLine.find(';')));
    if (StartsWithNoCase(digits, "0x"))
        digits.remove_prefix(2);
    return ParseNumber<uint64_t>(digits, 16);
}

} // namespace

int CHttpChunkedDataDecoder::HandleChunkedContent(std::string& aContent, size_t& aConsumed, const char* inBuf,
                                                  size_t aLength) {
    LOG_ASSERT_RETURN(inBuf, 0);
    std::string_view input(inBuf, aLength);
    while (!input.empty() && !IsDone()) {
        if (!Step(input, aContent))
            return 0;
    }
    // Set only on success. What follows the body stays in the caller's buffer as the start of the
    // next message.
    aConsumed = aLength - input.size();
    return 1;
}

bool CHttpChunkedDataDecoder::Step(std::string_view& aInput, std::string& aContent) {
    switch (m_state) {
    case State::SizeLine:
        return ReadSizeLine(aInput);
    case State::Data:
        return ReadData(aInput, aContent);
    case State::CarriageReturn:
        return ReadDelimiter(aInput, '\r', State::LineFeed);
    case State::LineFeed:
        return ReadDelimiter(aInput, '\n', State::SizeLine);
    default:
        return ReadTrailer(aInput);
    }
}

bool CHttpChunkedDataDecoder::ReadSizeLine(std::string_view& aInput) {
    if (!GatherLine(aInput))
        return false;
    // The input ended within the line; the part in m_line waits for the next buffer.
    if (m_line.back() != '\n')
        return true;

    const std::optional<uint64_t> size = ParseChunkSize(m_line);
    if (!size) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpChunkedDataDecoder::HandleChunkedContent, sscanf() failed! str="
                                      << Trim(m_line));
        return false;
    }
    // Checked as soon as the size is announced, before any data of the chunk is taken. With a
    // limit of 10, a chunk of 6 leaves 4, and a following chunk of 5 is refused. Testing before
    // subtracting also keeps m_contentAllowed from falling below zero.
    if (*size > static_cast<uint64_t>(m_contentAllowed)) {
        LOG_TRACE_THIS(LOG_WARN, "CHttpChunkedDataDecoder::HandleChunkedContent, content too long! chunk="
                                     << *size << " left=" << m_contentAllowed);
        m_isOverLimit = true;
        return false;
    }
    m_contentAllowed -= static_cast<int64_t>(*size);
    m_chunkLeft = *size;
    m_line.clear();
    m_state = m_chunkLeft > 0 ? State::Data : State::Trailers;
    // Renews the allowance for the next size line, or grants the larger one that all trailers
    // share.
    m_lineBytesAllowed = m_chunkLeft > 0 ? kMaxSizeLineLength : kMaxHttpHeadLength;
    return true;
}

bool CHttpChunkedDataDecoder::ReadData(std::string_view& aInput, std::string& aContent) {
    const std::string_view piece =
        aInput.substr(0, static_cast<size_t>(std::min<uint64_t>(m_chunkLeft, aInput.size())));
    aInput.remove_prefix(piece.size());
    aContent.append(piece);
    m_chunkLeft -= piece.size();
    if (m_chunkLeft == 0)
        m_state = State::CarriageReturn;
    return true;
}

bool CHttpChunkedDataDecoder::ReadDelimiter(std::string_view& aInput, char aWanted, State aNext) {
    if (aInput.front() != aWanted) {
        LOG_TRACE_THIS(LOG_ERROR, "CHttpChunkedDataDecoder::HandleChunkedContent,*inBuf != '"
                                      << std::string_view(&aWanted, 1) << "', inBuf=" << aInput);
        return false;
    }
    aInput.remove_prefix(1);
    m_state = aNext;
    return true;
}

bool CHttpChunkedDataDecoder::ReadTrailer(std::string_view& aInput) {
    if (!GatherLine(aInput))
        return false;
    if (m_line.back() == '\n') {
        if (TrimLeft(m_line).empty())
            m_state = State::Done;
        m_line.clear();
    }
    return true;
}

// Moves the input, up to and with its first line feed, to m_line.
bool CHttpChunkedDataDecoder::GatherLine(std::string_view& aInput) {
    // Without a line feed find gives the largest size_t, so the whole input is taken; "ab\ncd"
    // gives 3. The input must not be empty, or size() - 1 would wrap; the loop in
    // HandleChunkedContent sees to that.
    const size_t length = std::min(aInput.find('\n'), aInput.size() - 1) + 1;
    if (length > m_lineBytesAllowed) {
        LOG_TRACE_THIS(LOG_ERROR,
                       "CHttpChunkedDataDecoder::HandleChunkedContent, size line or trailers too long!");
        return false;
    }
    // Lowered by each piece, so a line that comes in many small buffers meets the same bound as
    // one that comes whole.
    m_lineBytesAllowed -= length;
    m_line.append(aInput.substr(0, length));
    aInput.remove_prefix(length);
    return true;
}
