#include "Ravlin/http/downloadstore.h"

#include "Tesmor/log.h"

bool CDownloadStore::Open(const std::string& aFileName) {
    Close();
    m_data.Take();
    m_savedSize = 0;
    m_fileName = aFileName;
    if (m_fileName.empty())
        return true;

    LARGE_INTEGER end{};
    if (!OpenFile(OPEN_ALWAYS) || !SetFilePointerEx(m_file.Get(), {}, &end, FILE_END)) {
        Close();
        return false;
    }
    m_savedSize = end.QuadPart;
    return true;
}

void CDownloadStore::Add(const CDataPackage& aData) {
    for (const CDataPackage* block = &aData; block; block = block->GetNext())
        m_strBuf.append(block->GetTopLevelReadPtr(), block->GetTopLevelLength());
}

bool CDownloadStore::SaveData() {
    if (m_fileName.empty() ? m_data.Append(CDataPackage(m_strBuf)) != RV_OK : !SaveToFile())
        return false;
    m_savedSize += m_strBuf.size();
    m_strBuf.clear();
    return true;
}

void CDownloadStore::Discard() {
    Close();
    m_data.Take();
    m_savedSize = 0;
    if (!m_fileName.empty())
        DeleteFileA(m_fileName.c_str());
}

void CDownloadStore::Close() {
    m_file.Reset();
    m_strBuf.clear();
}

bool CDownloadStore::OpenFile(DWORD aDisposition) {
    m_file.Reset(CreateFileA(m_fileName.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             aDisposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(m_file);
}

bool CDownloadStore::SaveToFile() {
    // Only a discarded file is closed here. It may have survived its deletion, in another program's hands.
    if (!m_file && !OpenFile(CREATE_ALWAYS)) {
        const DWORD error = GetLastError();
        LOG_TRACE_THIS(LOG_INFO, "can't open the file:" << m_fileName << ", errorno =" << error);
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(m_file.Get(), m_strBuf.data(), m_strBuf.size(), &written, nullptr) ||
        written != m_strBuf.size()) {
        const DWORD error = GetLastError();
        LOG_TRACE_THIS(LOG_ERROR, "can't write the file:" << m_fileName << ", errorno =" << error);
        return false;
    }
    return true;
}
