// The process in which the library evaluates a PAC script, so that a script which never ends, or takes all
// memory, can be ended with the process. It reads one question from its standard input and writes one
// answer to its standard output.
#include "Ravlin/proxy/autoconfigjsparser.h"
#include "Ravlin/proxy/pacwire.h"

#include <windows.h>

#include <string>

namespace {

constexpr int kExitBadQuestion = 2;
constexpr int kExitNotWritten = 3;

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

int main() {
    const std::string question = ReadAll(GetStdHandle(STD_INPUT_HANDLE));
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
        if (parser.Init() == 0 && parser.SetPacScript(script->c_str()) == 0) {
            const bool answered = parser.FindProxyFromURL(answer.result, url->c_str(), host->c_str()) == 0;
            answer.outcome = answered ? PacScriptAnswer::ANSWERED : PacScriptAnswer::FAILED;
        }
    }
    const std::string packed = static_cast<char>(answer.outcome) + PackPacTexts({answer.result});
    return WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), packed) ? 0 : kExitNotWritten;
}
