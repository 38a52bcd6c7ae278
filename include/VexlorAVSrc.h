// Everything an application needs to drive the filter: its class
// identifiers, control interfaces, records, callbacks and result codes.
#pragma once

#include "AVSrcGuids.h"
#include "AVSrcMediaTypes.h"
#include "AVSrcResultCodes.h"
#include "AVSrcTypes.h"
#include "IAVSrcCtrl.h"
#include "IAVSrcIntakeStats.h"
#include "IAVSrcStreamTypeHint.h"
#include "IAVSrcTimeshiftStatus.h"
#include "IVexlorMPEG2AVCtrl.h"
#include "IVexlorMPEG2DataCtrl.h"
#include "IVexlorMPEG2DataPin.h"
#include "IVexlorMPEG2MulticastCtrl.h"
#include "IVexlorMPEG2TimeshiftCtrl.h"
#include "IVexlorMPEG2TunerCtrl.h"
