// The process in which the library evaluates a PAC script, so that a script which never ends, or takes all
// memory, can be ended with the process. Its command line names the two pipes through which it reads one
// question and writes one answer; it has no other handle of the program.
#include "Ravlin/proxy/autoconfigjsparser.h"
#include "Ravlin/proxy/pacrunner.h"
#include "Ravlin/proxy/pacwire.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kExitBadQuestion = 2;
constexpr int kExitNotWritten = 3;

HANDLE ReadHandle(const char* aText) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(aText, &end, 16);
    return end == aText + kPacHandleDigits && *end == '\0'
               ? reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value))
               : nullptr;
}

std::string ReadAll(HANDLE aInput) {
    std::string data;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(aInput, buffer, sizeof buffer, &read, nullptr) && read > 0)
        data.append(buffer, read);
    return data;
}

bool WriteAll(HANDLE aOutput, std::string_view aData) {
    while (!aData.empty()) {
        DWORD written = 0;
        if (!WriteFile(aOutput, aData.data(), static_cast<DWORD>(aData.size()), &written, nullptr))
            return false;
        aData.remove_prefix(written);
    }
    return true;
}

} // namespace

int main(int aCount, char** aArguments) {
    const HANDLE input = aCount == 3 ? ReadHandle(aArguments[1]) : nullptr;
    const HANDLE output = aCount == 3 ? ReadHandle(aArguments[2]) : nullptr;
    if (!input || !output)
        return kExitBadQuestion;
    const std::string question = ReadAll(input);
    CloseHandle(input);
    std::string_view rest = question;
    const auto script = UnpackPacText(rest);
    const auto url = UnpackPacText(rest);
    const auto host = UnpackPacText(rest);
    const auto address = UnpackPacText(rest);
    if (!script || !url || !host || !address)
        return kExitBadQuestion;

    PacScriptAnswer answer;
    answer.outcome = PacScriptAnswer::NOT_LOADED;
    {
        CAutoConfigJSParser parser(*address);
        // The script's time starts here, once the engine is up.
        if (parser.Init() == 0 && WriteAll(output, std::string_view(&kPacScriptStarts, 1)) &&
            parser.SetPacScript(script->c_str()) == 0) {
            const bool answered = parser.FindProxyFromURL(answer.result, url->c_str(), host->c_str()) == 0;
            answer.outcome = answered ? PacScriptAnswer::ANSWERED : PacScriptAnswer::FAILED;
        }
    }
    const std::string packed = static_cast<char>(answer.outcome) + PackPacTexts({answer.result});
    return WriteAll(output, packed) ? 0 : kExitNotWritten;
}
