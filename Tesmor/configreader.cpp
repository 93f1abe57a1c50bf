#include "Tesmor/configreader.h"

#include "Tesmor/executablepath.h"
#include "Tesmor/handle.h"
#include "Tesmor/text.h"

#include <direct.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace {

constexpr size_t kMaxLineLength = 1023;
constexpr size_t kNumberSize = 64;

struct StreamTraits : HandleTraitsT<FILE*> {
    static void Close(FILE* aStream) { std::fclose(aStream); }
};

using CStream = CHandleT<StreamTraits>;
using Sections = std::map<std::string, std::map<std::string, std::string>>;

char s_fileName[CConfigReader::kPathSize] = "setup.cfg";
char s_homeVariable[CConfigReader::kPathSize] = "TX_RUN_HOME";
std::optional<Sections> s_cache;

size_t CopyTerminated(std::string_view aText, char* aBuffer, size_t aSize) {
    const size_t length = std::min(aText.size(), aSize - 1);
    std::char_traits<char>::move(aBuffer, aText.data(), length);
    aBuffer[length] = '\0';
    return length;
}

std::string GetPath() {
    char path[CConfigReader::kPathSize];
    CConfigReader::GetConfigFileName(path);
    return path;
}

Sections& GetCache() {
    return s_cache ? *s_cache : s_cache.emplace();
}

// The rest of an overlong line is skipped, so that it cannot pass for a line of its own.
bool ReadLine(FILE* aStream, std::string& aLine) {
    aLine.clear();
    for (int c; (c = std::getc(aStream)) != '\n';) {
        if (c == EOF)
            return !aLine.empty();
        if (aLine.size() < kMaxLineLength)
            aLine += static_cast<char>(c);
    }
    return true;
}

bool IsQuoted(std::string_view aText) {
    return aText.size() >= 2 && (aText[0] == '"' || aText[0] == '\'') && aText.back() == aText[0];
}

std::string_view Unquote(std::string_view aText) {
    return Trim(aText.substr(1, aText.size() - 2));
}

// One final semicolon goes, whether it stands inside the quotes or behind them.
std::string_view CleanValue(std::string_view aValue) {
    const bool quoted = IsQuoted(aValue);
    if (quoted)
        aValue = Unquote(aValue);
    if (!EndsWith(aValue, ";"))
        return aValue;
    aValue.remove_suffix(1);
    return !quoted && IsQuoted(TrimRight(aValue)) ? Unquote(TrimRight(aValue)) : aValue;
}

std::optional<std::string> FindValue(const char* aSection, const char* aKey) {
    if (!aSection || !aKey)
        return std::nullopt;
    const CStream stream(std::fopen(GetPath().c_str(), "rt"));
    bool inSection = false;
    for (std::string text; stream && ReadLine(stream.Get(), text);) {
        const std::string_view line = Trim(text);
        if (StartsWith(line, "[") && EndsWith(line, "]")) {
            if (inSection)
                break;
            inSection = EqualsNoCase(line.substr(1, line.size() - 2), aSection);
        } else if (inSection && !StartsWith(line, "#")) {
            const size_t equals = line.find('=');
            if (equals != std::string_view::npos && EqualsNoCase(Trim(line.substr(0, equals)), aKey))
                return std::string(CleanValue(Trim(line.substr(equals + 1))));
        }
    }
    return std::nullopt;
}

// Reads 64 bits, so that the callers' narrower types get signed and unsigned values alike.
long long GetNumber(const char* aSection, const char* aKey, long long aDefault) {
    char text[kNumberSize];
    CConfigReader::GetStringParam(aSection, aKey, text, sizeof(text), "");
    char* end = nullptr;
    const long long number = std::strtoll(text, &end, 10);
    return end != text ? number : aDefault;
}

} // namespace

const char* CConfigReader::GetProcRunHome() {
    static const std::string s_home = WideToAnsi(GetExecutablePath().folder);
    return s_home.c_str();
}

void CConfigReader::SetHomeEvn(const char* aName) {
    if (aName)
        CopyTerminated(aName, s_homeVariable, sizeof(s_homeVariable));
}

void CConfigReader::InitKeyName(const char* aName) {
    if (aName)
        CopyTerminated(aName, s_fileName, sizeof(s_fileName));
}

void CConfigReader::GetConfigFileName(char* aPath) {
    if (aPath)
        CopyTerminated(std::string(GetProcRunHome()) + "\\conf\\" + s_fileName, aPath, kPathSize);
}

unsigned long CConfigReader::GetStringParam(const char* aSection, const char* aKey, char* aBuffer,
                                            unsigned long aSize, const char* aDefault) {
    if (!aBuffer || aSize == 0)
        return 0;
    const auto value = FindValue(aSection, aKey);
    const char* text = value ? value->c_str() : aDefault;
    return text ? CopyTerminated(text, aBuffer, aSize) : 0;
}

int CConfigReader::GetIntParam(const char* aSection, const char* aKey, int aDefault) {
    return static_cast<int>(GetNumber(aSection, aKey, aDefault));
}

unsigned long CConfigReader::GetDWordParam(const char* aSection, const char* aKey, unsigned long aDefault) {
    return static_cast<unsigned long>(GetNumber(aSection, aKey, aDefault));
}

unsigned short CConfigReader::GetWordParam(const char* aSection, const char* aKey, unsigned short aDefault) {
    return static_cast<unsigned short>(GetNumber(aSection, aKey, aDefault));
}

long long CConfigReader::GetLongLongParam(const char* aSection, const char* aKey, long long aDefault) {
    const std::string value = FindValue(aSection, aKey).value_or("");
    return value.empty() ? aDefault : _atoi64(value.c_str());
}

int CConfigReader::GetBOOLParam(const char* aSection, const char* aKey, int aDefault) {
    const std::string value = FindValue(aSection, aKey).value_or("");
    if (EqualsNoCase(value, "true"))
        return 1;
    return EqualsNoCase(value, "false") ? 0 : aDefault;
}

int CConfigReader::WriteStringParam(const char* aSection, const char* aKey, const char* aValue) {
    if (!aSection || !aKey || !aValue)
        return 0;
    GetCache()[aSection][aKey] = aValue;
    return 1;
}

int CConfigReader::WriteDWORDParam(const char* aSection, const char* aKey, unsigned long aValue) {
    return WriteLongLongParam(aSection, aKey, aValue);
}

int CConfigReader::WriteBOOLParam(const char* aSection, const char* aKey, int aValue) {
    return WriteStringParam(aSection, aKey, aValue ? "true" : "false");
}

int CConfigReader::WriteLongLongParam(const char* aSection, const char* aKey, long long aValue) {
    return WriteStringParam(aSection, aKey, std::to_string(aValue).c_str());
}

void CConfigReader::Save() {
    const std::optional<Sections> sections = std::exchange(s_cache, std::nullopt);
    if (!sections)
        return;

    const std::string path = GetPath();
    CStream stream(std::fopen(path.c_str(), "w"));
    if (!stream) {
        _mkdir(path.substr(0, path.rfind('\\')).c_str());
        stream.Reset(std::fopen(path.c_str(), "w"));
    }
    if (!stream)
        return;

    for (const auto& [section, entries] : *sections) {
        std::fputs(('[' + section + "]\n").c_str(), stream.Get());
        for (const auto& [key, value] : entries)
            std::fputs((key + '=' + value + '\n').c_str(), stream.Get());
    }
}

void CConfigReader::Clear() {
    GetCache();
    std::remove(GetPath().c_str());
}
