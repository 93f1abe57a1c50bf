#pragma once

#include "app/detect/detectview.h"

#include <array>
#include <string>
#include <string_view>

constexpr char kSettingsFileName[] = "klorb.ini";

// The measurement servers: two each in the networks of Unicom (CNC), Telecom (CTC) and Mobile (CMC).
enum ServerId { SERVER_CNC1, SERVER_CNC2, SERVER_CTC1, SERVER_CTC2, SERVER_CMC1, SERVER_CMC2, SERVER_COUNT };

using ServerEntries = std::array<ServerEntry, SERVER_COUNT>;

// What klorb.ini says.
struct Settings {
    // The version on offer; empty for none.
    std::wstring version;
    // A vertical bar separates the lines.
    std::wstring releaseNotes;
    std::string packageUrl;
    ServerEntries servers;
    // The file has the section, and names at least one server's host. Anything else, such as a portal's
    // page in the place of the settings, would put the built-in hosts in the place of the saved ones.
    bool isSettingsFile = false;
};

// Reads the bytes of klorb.ini, which may be anything; a missing key gives its default.
// The rules are those of Windows' profile files. Windows' own reader is not used because it takes the file
// for text in the system's code page, which garbles UTF-8 on a Chinese system.
Settings ParseSettings(std::string_view aFile);

// "CNC1" for SERVER_CNC1, and so on.
const char* GetServerLabel(size_t aServer);

// The name under which a package is saved: the last segment of the URL's path, without query or fragment.
// Empty unless that is a plain file name, which can mean nothing but a file of its own beside the settings.
std::string GetPackageFileName(std::string_view aUrl);
