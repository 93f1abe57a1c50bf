/*
 * Reads the update settings from the bytes of an ini-like file, and derives a package's file name
 * from a URL. ParseSettings removes the byte-order mark, lets CSection index one section, and
 * fills Settings from it, with built-in values for absent server keys. CSection stores views, so
 * the text it was given has to outlive it. GetPackageFileName works on its own and answers a name
 * it rejects with an empty string.
 */
#include "app/update/settings.h"

#include "Tesmor/text.h"

#include <algorithm>
#include <map>

namespace {

constexpr std::string_view kSection = "KLORB_CH";
constexpr size_t kMaxValueLength = 511;

constexpr struct {
    const char* label;
    const char* nameKey;
    const char* hostKey;
    const char* defaultName;
    const char* defaultHost;
} kServers[SERVER_COUNT] = {
    {"CNC1", "cncName1", "cncDomain1", "联通服务器1", "cnc1.talvex.example"},
    {"CNC2", "cncName2", "cncDomain2", "联通服务器2", "cnc2.talvex.example"},
    {"CTC1", "ctcName1", "ctcDomain1", "电信服务器1", "ctc1.talvex.example"},
    {"CTC2", "ctcName2", "ctcDomain2", "电信服务器2", "ctc2.talvex.example"},
    {"CMC1", "cmcName1", "cmcDomain1", "移动服务器1", "cmc1.talvex.example"},
    {"CMC2", "cmcName2", "cmcDomain2", "移动服务器2", "cmc2.talvex.example"},
};

// Notepad saves with a byte-order mark, in UTF-8 or in UTF-16.
std::string WithoutByteOrderMark(std::string_view aFile) {
    if (StartsWith(aFile, "\xEF\xBB\xBF"))
        return std::string(aFile.substr(3));
    if (!StartsWith(aFile, "\xFF\xFE"))
        return std::string(aFile);
    // One character less for the mark, with two bytes to a wchar_t on Windows: 6 bytes give 2
    // characters. An odd last byte is dropped.
    std::wstring wide(aFile.size() / sizeof(wchar_t) - 1, L'\0');
    aFile.copy(reinterpret_cast<char*>(wide.data()), wide.size() * sizeof(wchar_t), sizeof(wchar_t));
    return WideToUtf8(wide);
}

std::string_view Unquote(std::string_view aValue) {
    // Takes off one pair of equal quotes. The size test keeps a lone quote from counting as both
    // ends.
    const bool quoted =
        aValue.size() >= 2 && aValue.front() == aValue.back() && (aValue[0] == '"' || aValue[0] == '\'');
    return quoted ? aValue.substr(1, aValue.size() - 2) : aValue;
}

// The keys and values of the settings' section. Of a repeated section or key, the first counts.
class CSection {
public:
    explicit CSection(std::string_view aFile) {
        bool inside = false;
        for (std::string_view line : Split(aFile, "\r\n")) {
            line = Trim(line.substr(0, line.find('\0')));
            if (StartsWith(line, "[")) {
                if (inside)
                    break;
                line.remove_prefix(1);
                inside = EqualsNoCase(Trim(line.substr(0, line.find(']'))), kSection);
            } else if (const size_t equals = line.find('='); inside && equals != std::string_view::npos) {
                // emplace leaves an existing key alone, which makes the first one count. Keys are
                // stored in lower case, and Find lowers its key to match.
                m_values.emplace(ToLowerAscii(Trim(line.substr(0, equals))),
                                 Unquote(Trim(line.substr(equals + 1))));
            }
        }
    }

    std::string GetBytes(std::string_view aKey, std::string_view aDefault = {}) const {
        return std::string(Find(aKey, aDefault).substr(0, kMaxValueLength));
    }

    // A character that the length limit would cut in two is left out.
    std::wstring GetText(std::string_view aKey, std::string_view aDefault = {}) const {
        const std::string_view value = Find(aKey, aDefault);
        size_t length = std::min(value.size(), kMaxValueLength);
        // A byte of the form 10xxxxxx continues a character. If a three-byte character starts at
        // 510, byte 511 is such a byte, so length falls to 510 and the character is dropped whole.
        while (length > 0 && length < value.size() && (value[length] & 0xC0) == 0x80)
            --length;
        return Utf8ToWide(value.substr(0, length));
    }

private:
    std::string_view Find(std::string_view aKey, std::string_view aDefault) const {
        // The default stands in only for an absent key; a key with nothing after its equals sign
        // gives an empty value.
        const auto value = m_values.find(ToLowerAscii(aKey));
        return value == m_values.end() ? aDefault : value->second;
    }

    std::map<std::string, std::string_view> m_values;
};

// A device is meant whatever the extension: "nul.txt" and "NUL .exe" are NUL.
bool IsDeviceName(std::string_view aUtf8Name) {
    const std::string stem = ToLowerAscii(TrimRight(aUtf8Name.substr(0, aUtf8Name.find('.')), " "));
    for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$", "clock$"}) {
        if (stem == device)
            return true;
    }
    if (!StartsWith(stem, "com") && !StartsWith(stem, "lpt"))
        return false;
    // Converted so that a superscript digit, two bytes in UTF-8, counts as one character. "com1"
    // is a device, "com" and "com10" are not.
    const std::wstring port = Utf8ToWide(stem.substr(3));
    return port.size() == 1 && std::wstring_view(L"0123456789¹²³").find(port[0]) != std::wstring_view::npos;
}

} // namespace

Settings ParseSettings(std::string_view aFile) {
    const std::string text = WithoutByteOrderMark(aFile);
    const CSection section(text);
    // Only the section's keys are read, so a host also shows that the section is there.
    const bool namesServer = std::any_of(std::begin(kServers), std::end(kServers), [&](const auto& aServer) {
        // Asked without a default, so the built-in hosts do not count.
        return !section.GetBytes(aServer.hostKey).empty();
    });
    Settings settings = {
        section.GetText("version"), section.GetText("rerolve"), section.GetBytes("url"), {}, namesServer};
    for (size_t id = 0; id < SERVER_COUNT; ++id) {
        settings.servers[id] = {section.GetText(kServers[id].nameKey, kServers[id].defaultName),
                                section.GetBytes(kServers[id].hostKey, kServers[id].defaultHost)};
    }
    return settings;
}

const char* GetServerLabel(size_t aServer) {
    // aServer must be below SERVER_COUNT.
    return kServers[aServer].label;
}

std::string GetPackageFileName(std::string_view aUrl) {
    // Query and fragment go first, as they may contain slashes: "a/setup.exe?v=1/2" gives
    // "setup.exe".
    std::string_view path = aUrl.substr(0, aUrl.find_first_of("?#"));
    if (const size_t scheme = path.find("://"); scheme != std::string_view::npos) {
        // Skips the host. Without a slash after it there is no path, and so no file name.
        const size_t start = path.find('/', scheme + 3);
        path = start == std::string_view::npos ? std::string_view() : path.substr(start);
    }
    // With no slash in the path, npos + 1 wraps to 0 and the whole path is the segment. A trailing
    // slash leaves it empty, which is rejected below.
    const std::string_view segment = path.substr(path.rfind('/') + 1);
    // What counts is the name that Windows makes of these bytes.
    const std::string name = WideToUtf8(AnsiToWide(segment));
    const auto isControl = [](unsigned char aByte) { return aByte < ' ' || aByte == 0x7F; };
    // Windows drops trailing dots and blanks, which would make one name stand for another.
    const bool plain = !name.empty() && name.back() != '.' && name.back() != ' ' &&
                       name.find_first_of("\\:\"*?<>|") == std::string::npos &&
                       std::none_of(name.begin(), name.end(), isControl) && !IsDeviceName(name) &&
                       !EqualsNoCase(name, kSettingsFileName);
    // The tests look at the converted name, but the result is the original bytes, still in the
    // ANSI code page.
    return plain ? std::string(segment) : std::string();
}
