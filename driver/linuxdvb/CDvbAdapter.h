// One Linux DVB adapter as the driver library's adapter: its frontend, the
// transport-stream stream with one demux PES filter per PID of the mask
// (output to the DVR device; stopped while streaming is), the ring queue and
// the DVR reader thread, and its removal, seen by the reader or, while it is
// idle, the frontend watch, upon which its demux and DVR descriptors close.
// mutex_ guards everything but the reader's counts and the removed flag
// (atomics); streamMutex_ (taken first) makes starting, stopping and ending
// the reader one at a time. Entry points run on the caller's thread, the
// removal report on the reader or the watch thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "driver/NuboDll.h"
#include "driver/linuxdvb/CDvbFrontend.h"
#include "driver/linuxdvb/CDvbRingQueue.h"
#include "driver/linuxdvb/CDvrReader.h"
#include "driver/linuxdvb/CFrontendWatch.h"

namespace linuxdvb {

// Packets in the ring: about 0.6 s of a 40 Mbit/s transponder.
constexpr DWORD kRingPackets = 16384;

class CDvbAdapter {
 public:
  // onRemoved runs once, on the reader or the watch thread, when the device
  // goes away. watch: whether to watch the frontend for its removal.
  CDvbAdapter(DWORD number, std::unique_ptr<CDvbFrontend> frontend, std::function<void(DWORD)> onRemoved,
              bool watch = true);
  ~CDvbAdapter();
  CDvbAdapter(const CDvbAdapter&) = delete;
  CDvbAdapter& operator=(const CDvbAdapter&) = delete;

  DWORD Number() const { return number_; }
  bool Removed() const { return removed_.load(); }
  // The reason of the last refused call, for the caller's diagnostics.
  std::string LastError();
  // The delivery system the frontend locked on ("DVB-S2 8PSK"), or empty.
  std::string LockedSystem();

  LONG OpenStreams(const StreamRecord& record);
  LONG CloseStreams(const StreamRecord& record);
  LONG SetStreaming(const StreamingRecord& record, bool start);
  LONG GetRingQueue(DWORD queue, RingQueueHeader** header);
  LONG SetPidMask(const PidMaskRecord& record);
  LONG GetStreamState(StreamStateRecord* record);
  LONG GetReception(DataReceptionRecord* record);
  LONG TunerSet(const TunerRecord& record);
  LONG TunerGet(TunerRecord* record);
  LONG GetTunerCapabilities(TunerCapabilityRecord* record);
  LONG SendDiseqc(const DiseqcMessageRecord& record);
  LONG GetPerformInfo(PerformanceRecord* record);
  void FillListEntry(AdapterListEntry* entry);

 private:
  // The transport stream's descriptors, taken out to be closed once no reader uses them.
  struct TsDescriptors {
    int dvr = -1;
    std::map<WORD, int> filters;
  };
  LONG Fail(LONG result, const std::string& why);  // under mutex_
  TsDescriptors TakeTsLocked();
  static void CloseTs(TsDescriptors descriptors);
  // Ends the reader and closes the stream's descriptors, with mutex_ not held.
  void EndTs();
  void OnReaderEnded(int error);
  void OnRemoved(const std::string& why);
  // DMX_START or DMX_STOP on every filter.
  LONG SwitchFiltersLocked(bool start);
  // What the DVR device holds from before a start: read and dropped.
  void DrainDvrLocked();
  // Packets lost on the way to the ring, however they were lost.
  ULONGLONG Lost() const;

  const DWORD number_;
  const std::function<void(DWORD)> onRemoved_;
  std::atomic<bool> removed_{false};
  DvrCounts counts_;

  std::mutex streamMutex_;  // never taken by the reader thread
  std::mutex mutex_;
  std::unique_ptr<CDvbFrontend> frontend_;
  std::string lastError_;
  bool tsOpen_ = false;
  bool tsRunning_ = false;
  int dvrFd_ = -1;
  DWORD dvrBufferPackets_ = 0;          // the kernel's DVR buffer for dvrFd_
  std::map<WORD, int> filters_;         // PID (0x2000: all) to its demux device
  std::unique_ptr<CDvbRingQueue> ring_;  // from the first open to the adapter's end
  ULONGLONG performanceDropBase_ = 0;    // losses at the last performance read
  std::unique_ptr<CDvrReader> reader_;   // its thread uses the members above
  std::unique_ptr<CFrontendWatch> watch_;  // last: its thread reports into this object
};

}  // namespace linuxdvb
