#pragma once

#include "Ravlin/core/lbstrategy.h"
#include "Ravlin/core/msg.h"

#include <memory>
#include <string>
#include <vector>

class CThreadWrapper;

struct MsgReleaser {
    void operator()(IMsg* aMsg) const { aMsg->OnDelete(); }
};

// Owns a message that is not in a queue.
using CMsgPtr = std::unique_ptr<IMsg, MsgReleaser>;

// The argument of SetOption(TP_OPT_BIND_THREAD): count the transport in a network thread's load, and move it
// there if it lives elsewhere. After a move, the transport is used only on its new thread.
struct CTransportBindParam {
    explicit CTransportBindParam(CThreadWrapper* aThread, LBStrategy aStrategy = LB_CURRENT_THREAD)
        : m_thread(aThread), m_strategy(aStrategy) {}

    CThreadWrapper* m_thread;
    LBStrategy m_strategy;

    // Counts only with LB_GROUP.
    std::string m_groupId;

    // Run on the new thread right after the move, the last one first, before any event of the socket is
    // handled there. Without a move they are released unrun.
    std::vector<CMsgPtr> m_messages;
};
