#pragma once

#include "Tesmor/export.h"
#include "Tesmor/stringwrapper.h"

#include <cstdint>

// General utilities. Any thread may call them, except where a process-wide buffer is named. Unless said
// otherwise, an int result is a result code and an output string is replaced.
class TESMOR_API CUtilAPI {
public:
    struct MD5_CTX {
        std::uint32_t count[2]; // The message length in bits, low word first.
        std::uint32_t state[4];
        unsigned char buffer[64];
        unsigned char digest[16]; // Filled by MD5Final.
    };

    // Does nothing, successfully.
    static int InitBoxEnv();

    // The memory sizes are in mebibytes.
    static void GetMachineInfo(CStringWrapper& aProcessorName, CStringWrapper& aOsName,
                               unsigned long& aTotalMemory, unsigned long& aAvailableMemory);

    static void MD5Init(MD5_CTX* aContext);
    static void MD5Update(MD5_CTX* aContext, const void* aBytes, unsigned long aLength);
    static void MD5Final(MD5_CTX* aContext);

    // Writes the 16-byte digest to aDigest, or to a process-wide buffer when that is null, and returns where.
    static unsigned char* MD5(const void* aBytes, unsigned long aLength, unsigned char* aDigest);

    static void Base64Encoder(const void* aBytes, unsigned long aLength, CStringWrapper& aText);

    // Skips leading spaces and tabs, and decodes up to the first character outside the alphabet.
    static void Base64Decoder(const char* aText, CStringWrapper& aBytes);

    // The escaping of HTML forms, with "+" for a space. No bytes at all give RV_ERROR_FAILURE.
    static int URLEncode(const void* aBytes, unsigned long aLength, CStringWrapper& aText);

    // A "%" without two hexadecimal digits behind it is copied as it stands.
    static int URLDecode(const char* aText, CStringWrapper& aBytes);

    // Escapes the five special characters of XML. A text that has none replaces the output; any other is
    // appended to it.
    static int XMLSCEncode(const CStringWrapper& aText, CStringWrapper& aEscaped);

    // Stops with RV_ERROR_INVALID_STATE at an "&" that starts none of the five entities.
    static int XMLSCDecode(const CStringWrapper& aEscaped, CStringWrapper& aText);

    // Gives the next element whose name starts with aName, tags included, and moves aPosition behind it. It
    // knows nothing of nesting. RV_ERROR_FAILURE when there is none.
    static int XMLGetElement(const CStringWrapper& aXml, unsigned long& aPosition,
                             const CStringWrapper& aName, CStringWrapper& aElement);

    // Gives the first quoted text after aName, or RV_ERROR_NOT_FOUND.
    static int XMLGetAttribute(const CStringWrapper& aElement, const CStringWrapper& aName,
                               CStringWrapper& aValue);

    // The last occurrence of aPart in aText, whatever its case. Null when there is none or aPart is empty.
    static const char* GetLastSubStrNoCase(const char* aText, const char* aPart);

    // The first address of this host's name in network byte order, or 0. Winsock must have been started.
    static unsigned long GetLocalIP();

    // The root of the writable fixed disk with the most free space, USB disks aside, or null. The choice is
    // made once and kept in a process-wide buffer.
    static const char* GetMaxFreeSpaceDisk();

    // The caller frees the copy with delete[]. Null for null.
    static char* CopyString(const char* aText);

    // Empties the folder, and removes it too if asked. A junction or link inside is removed, not followed.
    // What cannot be removed is logged and skipped.
    static int RemoveAllFiles(const CStringWrapper& aFolder, int aRemoveFolder);

    // Reads a dotted address leniently into host byte order. 0 with fewer than three dots.
    static unsigned long GetIPValue(const char* aDotted);

    // Counted for each thread: only the first and the last call reach COM. RV_ERROR_FAILURE when something
    // else has initialised COM on this thread; CoUninitialize then does nothing.
    static int CoInitialize();
    static void CoUninitialize();

    // Lists the program with the Windows Firewall as authorised. Needs COM; a failure is only logged.
    static void EnableApplication(const wchar_t* aImagePath, const wchar_t* aName);

protected:
    // Both take a root such as "C:\" and answer 1 or 0.
    static int IsUSBDisk(const char* aRoot);
    static int CanAccess(const char* aRoot);
};
