#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The most that a message head, or the trailers of a chunked body, may take.
constexpr size_t kMaxHttpHeadLength = 256 * 1024;

// Decodes one chunked body, however its bytes are cut. Chunk extensions and trailers are skipped.
class CHttpChunkedDataDecoder {
public:
    static constexpr size_t kMaxSizeLineLength = 16 * 1024;

    // A body that announces more than aContentLimit bytes is refused.
    explicit CHttpChunkedDataDecoder(int64_t aContentLimit) : m_contentAllowed(aContentLimit) {}

    // Appends the data of the chunks to aContent as it arrives, so that a chunk of any size passes through
    // without being held. All the bytes are consumed but those that follow the end of the body. Answers 1, or
    // 0 for a syntax error or an exceeded limit.
    int HandleChunkedContent(std::string& aContent, size_t& aConsumed, const char* inBuf, size_t aLength);

    bool IsDone() const { return m_state == State::Done; }

    // Whether the 0 was for the limit.
    bool IsOverLimit() const { return m_isOverLimit; }

private:
    enum class State { SizeLine, Data, CarriageReturn, LineFeed, Trailers, Done };

    // Each takes what it can from the front of aInput, and answers false for an error.
    bool Step(std::string_view& aInput, std::string& aContent);
    bool ReadSizeLine(std::string_view& aInput);
    bool ReadData(std::string_view& aInput, std::string& aContent);
    bool ReadDelimiter(std::string_view& aInput, char aWanted, State aNext);
    bool ReadTrailer(std::string_view& aInput);
    bool GatherLine(std::string_view& aInput);

    State m_state = State::SizeLine;
    std::string m_line;
    size_t m_lineBytesAllowed = kMaxSizeLineLength;
    uint64_t m_chunkLeft = 0;
    int64_t m_contentAllowed;
    bool m_isOverLimit = false;
};
