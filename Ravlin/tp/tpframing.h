#pragma once

#include "Ravlin/tp/packagequeue.h"
#include "Ravlin/tp/tppdu.h"

// Finds the PDUs of a byte stream, wherever the stream was cut. It holds only the bytes that have arrived,
// and refuses a PDU that announces more than the longest message.
class CTPStreamFramer {
public:
    enum class Result {
        kPdu,
        kNeedMore,
        // After either of these the stream makes no sense any more.
        kInvalidType,
        kRefused,
    };

    // False when memory runs out.
    bool Append(const CDataPackage& aBytes);

    // Takes the next PDU into an empty aPdu. One that is not in aAllowed is refused as soon as its fixed part
    // is there; aPdu then tells its type and length.
    Result Next(CTPPduSet aAllowed, TPPdu& aPdu);

    void Clear() { m_bytes.Clear(); }

private:
    CPackageQueue m_bytes;
};

// Takes the next PDU off a datagram into an empty aPdu. False for a type that does not exist, for a PDU
// that the datagram does not hold whole, and for one that opens too long a message. A payload is a copy of
// its own: keeping it keeps no more than itself.
bool TakeDatagramPdu(CDataPackage& aDatagram, TPPdu& aPdu);
