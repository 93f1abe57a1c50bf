#pragma once

// Everything that the networking library exports.

#include "Ravlin/core/lbstrategy.h"
#include "Ravlin/core/msg.h"
#include "Ravlin/core/msgqueue.h"
#include "Ravlin/core/reactor.h"
#include "Ravlin/core/task.h"
#include "Ravlin/core/threadmgr.h"
#include "Ravlin/core/threadwrapper.h"
#include "Ravlin/core/timerqueue.h"
#include "Ravlin/core/timerwrapper.h"
#include "Ravlin/message/httpapi.h"
#include "Ravlin/message/httpinterface.h"
#include "Ravlin/message/httpurl.h"
#include "Ravlin/transport/bindparam.h"
#include "Ravlin/transport/netaddress.h"
#include "Ravlin/transport/observer.h"
#include "Ravlin/transport/tpmgr.h"
#include "Ravlin/transport/transportinterface.h"
