#pragma once

#include "Ravlin/transport/sendbacklog.h"
#include "Ravlin/transport/transportinterface.h"

// How long a graceful close waits for a peer that takes nothing.
constexpr CTimeValueWrapper kGracefulCloseWait(20);

// A graceful Disconnect for an owner that still holds bytes which it accepted but the transport has not taken
// yet. They go out first, in the background, and then the transport is disconnected with RV_OK. A peer that
// stops reading is cut off after kGracefulCloseWait.
//
// Call it where Disconnect(RV_OK) would stand, on the transport's thread; aUnsent may be null. No callback
// follows, and the caller releases its reference as usual, but makes no other call on the transport: a later
// Disconnect would cut the bytes off.
int DisconnectAfterSending(ITransport& aTransport, CPackagePtr aUnsent);
int DisconnectAfterSending(ITransport& aTransport, CSendBacklog aUnsent);
