// The filter's loss counters: every packet the intake took in and every one
// it dropped, by where it dropped, so that an application can tell a clean
// run from a lossy one. Counts run from the filter's construction and are
// never reset; any thread may read them.
#pragma once

#include "platform/com/Unknown.h"

DEFINE_GUID(IID_IAVSrcIntakeStats, 0x38D6FE4F, 0xF720, 0x400A, 0xA7, 0xCC, 0x61, 0x40, 0x28, 0x41, 0x00, 0x28);

struct AvSrcIntakeStats {
  ULONGLONG ullPacketsRead;          // packets the reader took from the card's ring
  ULONGLONG ullRingOverflows;        // packets the card dropped for a full ring, as the card reports them
  ULONGLONG ullRingBadOffsets;       // reader passes that found a ring offset out of range and skipped the ring
  ULONGLONG aullPinBufferDrops[4];   // packets a data pin buffer dropped (full, or no storage)
  ULONGLONG ullVideoQueueDrops;      // TS packets of the video PID dropped for a full video queue
  ULONGLONG ullAudioQueueDrops;      // TS packets of the audio PID dropped for a full audio queue
  ULONGLONG ullMulticastDrops;       // packets a multicast group dropped (send refused after its retries)
  ULONGLONG ullTimeshiftDrops;       // packets a timeshift recording lost (its writes fell behind, or failed)
};

struct IAVSrcIntakeStats : public IUnknown {
  // stats null → E_POINTER; otherwise fills it and returns S_OK.
  STDMETHOD(GetIntakeStats)(AvSrcIntakeStats* stats) PURE;

 protected:
  ~IAVSrcIntakeStats() = default;
};
