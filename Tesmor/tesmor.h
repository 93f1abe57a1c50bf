#pragma once

// The public interface of Tesmor, the base library.
#include "Tesmor/blobdata.h"
#include "Tesmor/cleanbase.h"
#include "Tesmor/com.h"
#include "Tesmor/conditionvar.h"
#include "Tesmor/configreader.h"
#include "Tesmor/datapackage.h"
#include "Tesmor/handle.h"
#include "Tesmor/log.h"
#include "Tesmor/mutex.h"
#include "Tesmor/notifyfile.h"
#include "Tesmor/qvautobuf.h"
#include "Tesmor/qvbufferfile.h"
#include "Tesmor/qvfile.h"
#include "Tesmor/readfile.h"
#include "Tesmor/relativetimestamp.h"
#include "Tesmor/result.h"
#include "Tesmor/smartpointer.h"
#include "Tesmor/stringwrapper.h"
#include "Tesmor/text.h"
#include "Tesmor/timevalue.h"
#include "Tesmor/util.h"
#include "Tesmor/utiltemplate.h"

#include <cJSON.h>
