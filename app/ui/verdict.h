#pragma once

#include "app/detect/detecthandler.h"

#include <string>
#include <vector>

class CNetAdapterHandler;

// A higher state is worse, and its row stands higher in the list.
enum DetectItemState {
    ITEM_STATE_RUNNING = 0,
    ITEM_STATE_PASS = 1,
    ITEM_STATE_PROBLEM = 2,
    ITEM_STATE_NOT_PASS = 3,
};

// What the row of a finished check says.
struct Verdict {
    DetectItemState state = ITEM_STATE_RUNNING;
    int rowHeight = 0;
    // Up to three lines of findings and advice.
    std::vector<std::wstring> lines = {};
    // The server check's figures, a text for each server.
    std::vector<std::wstring> servers = {};
    // The check was stopped before it had a result.
    bool cancelled = false;
};

// Decides whether what a finished check found is good enough for a meeting.
Verdict JudgeCheck(const IDetectHandler& aCheck);

// The word above the lines, such as "Passed".
std::wstring GetVerdictText(const Verdict& aVerdict);

std::wstring GetCheckTitle(int aType);
std::wstring ListAdapters(const CNetAdapterHandler& aCheck);
