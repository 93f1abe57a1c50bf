#pragma once

#include "Tesmor/platform.h"

#include <cstddef>
#include <string>

struct PacScriptAnswer {
    enum Outcome {
        ANSWERED,
        // The engine or the evaluator could not be started, or the script could not be loaded.
        NOT_LOADED,
        // The call failed.
        FAILED,
        // The script ran past its time or its memory, or answered too much, and was ended.
        OVERRAN,
    };
    Outcome outcome = FAILED;
    std::string result;
};

// Evaluates the script for one destination in a process of its own, the evaluator that lies beside this
// library. The evaluator gets the two ends of its pipes and no other handle of this process.
//
// At most kMaxPacEvaluations run at once; a further call waits its turn. The evaluator then has
// kPacEvaluatorStartLimitMs to start its engine, and the script, from the moment it starts, has
// kPacScriptTimeLimitMs for loading and answering. The process may commit kPacScriptMemoryLimit bytes: a job
// holds it there where the system enforces that, and the caller ends it otherwise. A script that runs longer,
// takes more or answers more than kMaxPacAnswerSize is ended with its process before this returns, and is
// the only kind that is reported as OVERRAN. Nothing of an evaluation is left running when this returns, and
// the program's own memory does not grow by what the script takes. Any thread may call this.
constexpr DWORD kPacScriptTimeLimitMs = 5000;
constexpr DWORD kPacEvaluatorStartLimitMs = 30000;
constexpr size_t kPacScriptMemoryLimit = 64 << 20;
// A process that came this close to its limit was most likely stopped by it.
constexpr size_t kPacScriptMemorySlack = 1 << 20;
// No real script comes near it; a bigger one is not loaded.
constexpr size_t kMaxPacScriptSize = 8 << 20;
// More than any proxy list; a script that answers more is taken for one that overran.
constexpr size_t kMaxPacAnswerSize = 1 << 20;
constexpr long kMaxPacEvaluations = 2;
PacScriptAnswer RunPacScript(const std::string& aScript, const std::string& aUrl, const std::string& aHost);
