#pragma once

#include "Ravlin/http/packagechain.h"
#include "Tesmor/handle.h"

#include <cstdint>
#include <string>

// The bytes of one download, in a file or in memory. They gather in a buffer until they are saved.
class CDownloadStore {
public:
    // Continues the named file from its end, or starts in memory when the name is empty. False when the file
    // can't be opened.
    bool Open(const std::string& aFileName);

    void Add(const CDataPackage& aData);

    // Saves the buffer; the file exists afterwards even if it is empty. After a failure the file still holds
    // a true beginning of the download.
    bool SaveData();

    // Deletes everything, the file too. Later bytes start it anew.
    void Discard();

    // Lets go of the file; what is in memory stays.
    void Close();

    // With the buffered bytes.
    int64_t GetSize() const { return m_savedSize + m_strBuf.size(); }
    size_t GetBufferedSize() const { return m_strBuf.size(); }

    // Null until the first save in memory.
    CDataPackage* GetDataPackage() const { return m_data.Get(); }

private:
    bool OpenFile(DWORD aDisposition);
    bool SaveToFile();

    std::string m_fileName;
    CKernelHandle m_file;
    CPackageChain m_data;
    std::string m_strBuf;
    int64_t m_savedSize = 0;
};
