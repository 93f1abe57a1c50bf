#include "Tesmor/notifyfile.h"

#include "Tesmor/configreader.h"
#include "Tesmor/handle.h"
#include "Tesmor/log.h"
#include "Tesmor/result.h"

#include <memory>

namespace {

constexpr DWORD kFirstRecord = sizeof(DWORD);
constexpr size_t kMaxTextLength = 0xffff;

template <class T>
std::string ToBytes(T aNumber) {
    return {reinterpret_cast<const char*>(&aNumber), sizeof(aNumber)};
}

std::string WithLength(const std::string& aText) {
    return ToBytes(static_cast<WORD>(aText.size())) + aText;
}

// The file, for the length of one read or one write.
class CNotifyFile {
public:
    int WriteRecord(const CNotifyRecord& aRecord);
    int ReadRecords(std::list<CNotifyRecord*>& aRecords, unsigned short aMaxCount, unsigned long& aPosition);

private:
    bool Open(DWORD aAccess, DWORD aDisposition = OPEN_EXISTING);
    bool OpenForAppending();
    static OVERLAPPED LockedByte() {
        OVERLAPPED position{};
        position.OffsetHigh = 1;
        return position;
    }

    bool SetLock();
    void Unlock();
    bool StorePosition(DWORD aPosition);
    DWORD Seek(DWORD aOffset, DWORD aOrigin = FILE_BEGIN);
    DWORD Write(std::string_view aBytes);
    bool Read(void* aBytes, DWORD aSize);
    bool ReadText(CStringWrapper& aText);

    const std::string m_filename = std::string(CConfigReader::GetProcRunHome()) + "\\.notify.svr";
    CKernelHandle m_file;
};

int CNotifyFile::WriteRecord(const CNotifyRecord& aRecord) {
    const bool opened = OpenForAppending();
    if (aRecord.secondText.empty()) {
        LOG_ASSERT_FAILED("dwPos > 0");
        return RV_ERROR_INVALID_ARG;
    }
    LOG_ASSERT_RETURN(aRecord.firstText.size() <= kMaxTextLength, RV_ERROR_INVALID_ARG);
    LOG_ASSERT_RETURN(aRecord.secondText.size() <= kMaxTextLength, RV_ERROR_INVALID_ARG);
    if (!opened) {
        LOG_ASSERT_FAILED("fp");
        return RV_ERROR_INVALID_STATE;
    }

    const std::string bytes = ToBytes(aRecord.firstNumber) + ToBytes(aRecord.secondNumber) +
                              WithLength(aRecord.firstText) + WithLength(aRecord.secondText);
    const DWORD end = Seek(0, FILE_END);
    if (Write(bytes) == bytes.size())
        return RV_OK;

    // A torn record would swallow the start of the next one.
    if (Seek(end) == end)
        SetEndOfFile(m_file.Get());
    return RV_ERROR_FAILURE;
}

int CNotifyFile::ReadRecords(std::list<CNotifyRecord*>& aRecords, unsigned short aMaxCount,
                             unsigned long& aPosition) {
    const bool acknowledge = aPosition != kStoredNotifyPosition;
    if (!Open(acknowledge ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ))
        return RV_ERROR_INVALID_STATE;

    if (acknowledge) {
        // Under the writers' lock the end stays where it is.
        if (!SetLock())
            return RV_ERROR_FAILURE;
        const DWORD length = Seek(0, FILE_END);
        LOG_ASSERT_RETURN(aPosition >= kFirstRecord && aPosition <= length, RV_ERROR_INVALID_ARG);
        if (aPosition == length) {
            // All was read: what was read goes, so that no reader gets it again.
            if (!StorePosition(kFirstRecord) || Seek(kFirstRecord) != kFirstRecord ||
                !SetEndOfFile(m_file.Get()))
                return RV_ERROR_FAILURE;
            aPosition = kFirstRecord;
            return RV_OK;
        }
        if (!StorePosition(aPosition))
            return RV_ERROR_FAILURE;
        Unlock();
    } else {
        DWORD stored = 0;
        if (!Read(&stored, sizeof(stored)) || stored < kFirstRecord)
            return RV_OK;
        aPosition = stored;
    }

    Seek(aPosition);
    for (unsigned count = 0; count < aMaxCount; ++count) {
        auto record = std::make_unique<CNotifyRecord>();
        if (!Read(&record->firstNumber, sizeof(DWORD)) || !Read(&record->secondNumber, sizeof(DWORD)) ||
            !ReadText(record->firstText) || !ReadText(record->secondText))
            break;
        aRecords.push_back(record.release());
        aPosition = Seek(0, FILE_CURRENT);
    }
    return RV_OK;
}

bool CNotifyFile::Open(DWORD aAccess, DWORD aDisposition) {
    m_file.Reset(CreateFileA(m_filename.c_str(), aAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             aDisposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(m_file);
}

bool CNotifyFile::OpenForAppending() {
    return Open(GENERIC_WRITE, OPEN_ALWAYS) && SetLock() &&
           (Seek(0, FILE_END) >= kFirstRecord || StorePosition(kFirstRecord));
}

// Writers take turns until they close the file, and a reader takes a turn to store its position. The locked
// byte lies beyond any record, so reading is never held up.
bool CNotifyFile::SetLock() {
    OVERLAPPED position = LockedByte();
    return LockFileEx(m_file.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &position);
}

void CNotifyFile::Unlock() {
    OVERLAPPED position = LockedByte();
    UnlockFileEx(m_file.Get(), 0, 1, 0, &position);
}

bool CNotifyFile::StorePosition(DWORD aPosition) {
    return Seek(0) == 0 && Write(ToBytes(aPosition)) == sizeof(aPosition);
}

DWORD CNotifyFile::Seek(DWORD aOffset, DWORD aOrigin) {
    LONG high = 0;
    return SetFilePointer(m_file.Get(), static_cast<LONG>(aOffset), &high, aOrigin);
}

DWORD CNotifyFile::Write(std::string_view aBytes) {
    DWORD written = 0;
    WriteFile(m_file.Get(), aBytes.data(), aBytes.size(), &written, nullptr);
    return written;
}

bool CNotifyFile::Read(void* aBytes, DWORD aSize) {
    DWORD read = 0;
    return ReadFile(m_file.Get(), aBytes, aSize, &read, nullptr) && read == aSize;
}

bool CNotifyFile::ReadText(CStringWrapper& aText) {
    WORD length = 0;
    if (!Read(&length, sizeof(length)))
        return false;
    aText.assign(length + 1, '\0');
    return Read(aText.data(), length);
}

} // namespace

int Notify2Backsvr(unsigned long aFirstNumber, unsigned long aSecondNumber, const CStringWrapper& aFirstText,
                   const CStringWrapper& aSecondText) {
    return CNotifyFile().WriteRecord({aFirstNumber, aSecondNumber, aFirstText, aSecondText});
}

int ReadFromNotify(std::list<CNotifyRecord*>& aRecords, unsigned short aMaxCount, unsigned long& aPosition) {
    return CNotifyFile().ReadRecords(aRecords, aMaxCount, aPosition);
}
