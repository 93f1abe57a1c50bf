#pragma once

#include "Tesmor/export.h"
#include "Tesmor/stringwrapper.h"

#include <list>

// The notify file, ".notify.svr" next to the executable, carries records from any number of writers to one
// reader. It starts with the 32-bit offset of the first record that was not acknowledged. A record is two
// 32-bit numbers and two texts, each text behind its 16-bit length; all numbers are little-endian. The file
// grows until a reader has acknowledged all of it.

// Each text that was read ends in one NUL character, which its size includes.
struct CNotifyRecord {
    unsigned long firstNumber = 0;
    unsigned long secondNumber = 0;
    CStringWrapper firstText;
    CStringWrapper secondText;
};

// The position that stands for the one stored in the file.
constexpr unsigned long kStoredNotifyPosition = 0xffffffff;

extern "C" {

// Appends one record, whole or not at all. Gives RV_ERROR_INVALID_ARG for an empty second text or a text of
// more than 65535 bytes, RV_ERROR_INVALID_STATE when the file cannot be opened, and RV_ERROR_FAILURE when it
// cannot be written.
TESMOR_API int Notify2Backsvr(unsigned long aFirstNumber, unsigned long aSecondNumber,
                              const CStringWrapper& aFirstText, const CStringWrapper& aSecondText);

// Adds up to aMaxCount records to the list, for the caller to delete, and moves aPosition behind them. Start
// with kStoredNotifyPosition; passing back the position then acknowledges everything before it. Acknowledging
// the end of the file reads nothing, and empties the file of its records: none is read again, and none that
// a writer adds meanwhile is lost. Both positions then stand at the first record.
// Gives RV_ERROR_INVALID_STATE when the file cannot be opened, RV_ERROR_INVALID_ARG for a position outside
// the records, and RV_ERROR_FAILURE when the position cannot be stored.
TESMOR_API int ReadFromNotify(std::list<CNotifyRecord*>& aRecords, unsigned short aMaxCount,
                              unsigned long& aPosition);
}
