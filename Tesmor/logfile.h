#pragma once

#include "Tesmor/handle.h"

#include <atomic>
#include <string>
#include <string_view>

// One log file: a header line, the messages, and an end marker that the next message overwrites. At the size
// cap it gets a footer and starts again from its beginning.
//
// Any thread may write. Threads are killed at process exit and after a join time-out, perhaps in the middle
// of a line, so nothing here may depend on a lock that a dead thread keeps: the file is guarded by a kernel
// mutex, which passes on when its owner dies, and writing uses neither the heap nor the C runtime's streams.
class CLogFile {
public:
    CLogFile();

    // Creates or empties the file, unless it is open already.
    void Open(const std::wstring& aPath, DWORD aSizeCap);
    bool IsOpen() const { return static_cast<bool>(m_file); }

    // Puts the time, the thread and the level in front of the text. A line that is too long is dropped whole.
    void WriteLine(const char* aLevel, const char* aText);

private:
    class CLock;

    static constexpr size_t kMaxLineLength = 4166;
    static constexpr size_t kTrailerLength = 72;

    void Restart_l();
    void Append_l(std::string_view aLine);
    void FinishWrite_l();

    CKernelHandle m_mutex;
    CKernelHandle m_file;
    DWORD m_sizeCap = 0;

    // Where the end marker or the footer starts.
    DWORD m_offset = 0;

    // The write in progress, kept here so that the next thread can finish it.
    char m_pending[2 * kMaxLineLength + kTrailerLength];
    DWORD m_pendingOffset = 0;
    std::atomic<DWORD> m_pendingLength{0};
};
