#pragma once

#include "Tesmor/export.h"

#include <cstddef>

// Reads and writes the ini-style file "conf\setup.cfg" next to the executable. Every getter scans the file
// afresh and ignores the case of sections and keys. Writes collect in a cache that the getters do not see,
// until Save makes it the whole file. One thread at a time.
class TESMOR_API CConfigReader {
public:
    // The size of the buffer that GetConfigFileName fills.
    static constexpr size_t kPathSize = 512;

    // The executable's folder, without a final backslash.
    static const char* GetProcRunHome();

    // Names the home environment variable, which has no bearing on where the file is. Null is ignored.
    static void SetHomeEvn(const char* aName);

    // Names the file inside the "conf" folder. Null is ignored.
    static void InitKeyName(const char* aName);

    static void GetConfigFileName(char* aPath);

    // Copies the value or else the default, cut to fit and terminated, and returns its length. With neither,
    // or without room, the buffer is not touched.
    static unsigned long GetStringParam(const char* aSection, const char* aKey, char* aBuffer,
                                        unsigned long aSize, const char* aDefault = nullptr);

    // A value that does not start with a number gives the default.
    static int GetIntParam(const char* aSection, const char* aKey, int aDefault = 0);
    static unsigned long GetDWordParam(const char* aSection, const char* aKey, unsigned long aDefault = 0);
    static unsigned short GetWordParam(const char* aSection, const char* aKey, unsigned short aDefault = 0);

    // An empty value gives the default, and any other that does not start with a number 0.
    static long long GetLongLongParam(const char* aSection, const char* aKey, long long aDefault = 0);

    // 1 for "true" and 0 for "false", in any case. Everything else gives the default.
    static int GetBOOLParam(const char* aSection, const char* aKey, int aDefault = 0);

    // The writers answer 1, or 0 for a null argument.
    static int WriteStringParam(const char* aSection, const char* aKey, const char* aValue);
    static int WriteDWORDParam(const char* aSection, const char* aKey, unsigned long aValue);
    static int WriteBOOLParam(const char* aSection, const char* aKey, int aValue);
    static int WriteLongLongParam(const char* aSection, const char* aKey, long long aValue);

    // Replaces the file with what was written since the last Save. Does nothing without a write or a Clear.
    static void Save();

    // Deletes the file. What was written and not yet saved stays in the cache.
    static void Clear();
};
