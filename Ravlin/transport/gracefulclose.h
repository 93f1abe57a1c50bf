#pragma once

#include "Ravlin/transport/transportinterface.h"

// A graceful Disconnect for an owner that still holds bytes which it accepted but the transport has not taken
// yet. They go out first, in the background, and then the transport is disconnected with RV_OK. The wait is
// bounded: a peer that takes nothing for 20 seconds is cut off.
//
// Call it where Disconnect(RV_OK) would stand, on the transport's thread; aUnsent may be null. No callback
// follows, and the caller releases its reference as usual, but makes no other call on the transport: a later
// Disconnect would cut the bytes off.
int DisconnectAfterSending(ITransport& aTransport, CPackagePtr aUnsent);
