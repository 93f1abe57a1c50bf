#include "Ravlin/tp/tpframing.h"

#include "Tesmor/log.h"

#include <string_view>
#include <utility>

namespace {

CPackagePtr CopyOut(CDataPackage& aSource, uint32_t aLength) {
    if (aLength == 0)
        return nullptr;
    CDataPackage copy(aLength);
    if (copy.GetTopLevelSpace() < aLength)
        return nullptr;
    aSource.Read(copy.GetTopLevelWritePtr(), aLength);
    copy.AdvanceTopLevelWritePtr(aLength);
    return CPackagePtr(copy.DuplicatePackage());
}

} // namespace

bool CTPStreamFramer::Append(const CDataPackage& aBytes) {
    CPackagePtr copy(aBytes.DuplicatePackage());
    if (!copy)
        return false;
    m_bytes.Append(std::move(copy));
    return true;
}

CTPStreamFramer::Result CTPStreamFramer::Next(CTPPduSet aAllowed, TPPdu& aPdu) {
    if (m_bytes.GetLength() == 0)
        return Result::kNeedMore;

    char fixedPart[kMaxPduFixLength];
    DWORD buffered = 0;
    m_bytes.GetFront()->Peek(fixedPart, sizeof fixedPart, 0, &buffered);
    aPdu.type = static_cast<TPPduType>(fixedPart[0]);
    const uint32_t fixLength = GetPduFixLength(aPdu.type);
    if (fixLength == 0)
        return Result::kInvalidType;
    if (buffered < fixLength) {
        if (aPdu.type == TP_PDU_DATA || aPdu.type == TP_PDU_DATA_LONG) {
            LOG_TRACE_THIS(LOG_INFO, "CTPBase::OnReceive, half PDU header, rec len ="
                                         << buffered << ",m_recvPduLen=" << fixLength);
        }
        return Result::kNeedMore;
    }

    CDataPackage fields(std::string_view(fixedPart + 1, fixLength - 1));
    DecodeFixedPart(fields, aPdu);
    if (!aAllowed.Contains(aPdu.type) || aPdu.length > kMaxMessageLength)
        return Result::kRefused;
    if (m_bytes.GetLength() - fixLength < aPdu.length)
        return Result::kNeedMore;
    return m_bytes.Take(fixLength) && DecodeVariablePart(m_bytes.Take(aPdu.length), aPdu) ? Result::kPdu
                                                                                          : Result::kRefused;
}

bool TakeDatagramPdu(CDataPackage& aDatagram, TPPdu& aPdu) {
    if (aDatagram.Read(&aPdu.type, 1) != RV_OK)
        return false;
    const uint32_t fixLength = GetPduFixLength(aPdu.type);
    if (fixLength == 0 || aDatagram.GetPackageLength() < fixLength - 1)
        return false;
    DecodeFixedPart(aDatagram, aPdu);
    if (aPdu.type == TP_PDU_RDATA_FIRST && aPdu.total > kMaxMessageLength)
        return false;
    return aPdu.length <= aDatagram.GetPackageLength() &&
           DecodeVariablePart(CopyOut(aDatagram, aPdu.length), aPdu);
}
