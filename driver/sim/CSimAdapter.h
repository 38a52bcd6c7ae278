// One simulated adapter: tuner, stream states, PID mask, ring queue, IP
// table, keys, IR codes, counters, and the card thread that plays the locked
// transponder's stream into the ring. mutex_ guards all of it; the card
// thread takes it for each batch of packets. Entry points run on the caller's
// thread; the removal notice runs on the notifier's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "driver/sim/CIpTable.h"
#include "driver/sim/CKeyTable.h"
#include "driver/sim/CPidMask.h"
#include "driver/sim/CRemovalNotifier.h"
#include "driver/sim/CRingQueue.h"
#include "driver/sim/CSimTuner.h"
#include "driver/sim/CTsSource.h"
#include "driver/sim/TransponderStreams.h"

namespace nubo {

class CSimAdapter {
 public:
  // streams: the loaded file of each transponder, in order.
  CSimAdapter(DWORD number, NuboAdapterConfig config, TransponderStreams streams);
  ~CSimAdapter();
  CSimAdapter(const CSimAdapter&) = delete;
  CSimAdapter& operator=(const CSimAdapter&) = delete;

  bool Removed() const;

  // A session takes the adapter: the tuner starts and the card thread runs.
  void Activate();
  // The session ends: streams closed, card thread ended, removal unregistered.
  void Shutdown();

  // Entry points; records are the caller's, already checked for size.
  LONG SetSurpriseRemoval(DWORD enable, DWORD adapterNumber, DWORD timeoutMs, NuboSurpriseRemovalCallback function,
                          void* context);
  LONG OpenStreams(const StreamRecord& record);
  LONG CloseStreams(const StreamRecord& record);
  LONG SetStreaming(const StreamingRecord& record, bool start);
  LONG GetRingQueue(DWORD queue, RingQueueHeader** header);
  LONG TunerSet(const TunerRecord& record);
  LONG TunerGet(TunerRecord* record);
  LONG GetTunerCapabilities(TunerCapabilityRecord* record);
  LONG SendDiseqc(const DiseqcMessageRecord& record);
  LONG GetPerformInfo(PerformanceRecord* record);
  LONG GetStreamState(StreamStateRecord* record);
  LONG GetIrData(IrDataRecord* record);
  LONG SetPidMask(const PidMaskRecord& record);
  LONG IpTableGet(IpTableRecord* record);
  LONG IpTableSet(const IpTableRecord& record);
  LONG GetHwMac(BYTE* mac);
  LONG GetReception(DataReceptionRecord* record);
  LONG SetAdapterKey(const BYTE* key);
  LONG GetKeyList(KeyListRecord* record);
  LONG SetPidKey(const PidKeyRecord& record);
  LONG DeleteAllKeys();
  LONG DeletePidKey(const PidKeyDeleteRecord& record);
  LONG GetCaCapability(CaCapabilityRecord* record);
  void FillListEntry(AdapterListEntry* entry) const;

  // Control.
  void SetDiseqcBusy(unsigned count);
  void FailRingAllocation(unsigned count);
  LONG PushIrCodes(const std::vector<WORD>& codes);
  void TriggerRemoval();
  std::vector<WORD> PidMask();
  std::vector<TunerRecord> TunerRecords();
  std::vector<std::vector<BYTE>> DiseqcMessages();
  NuboIpTableState IpTable();
  NuboKeyState Keys();
  NuboPacketCounts PacketCounts();
  bool WaitDelivered(ULONGLONG delivered, DWORD timeoutMs);

 private:
  struct StreamState {
    bool open = false;
    bool running = false;
    std::vector<WORD> pids;  // video and audio streams: the record's PIDs
  };
  struct Counters {
    ULONGLONG received = 0;
    ULONGLONG errored = 0;  // transport error indicator set
    ULONGLONG masked = 0;   // passed the PID mask
    ULONGLONG ip = 0;       // on an IP PID while the IP stream runs
    ULONGLONG delivered = 0;
    ULONGLONG dropped = 0;
  };
  enum class Pump { kIdle, kMore, kBlocked };

  StreamState* StreamOf(DWORD type);
  // Stops the card thread; the caller joins `stopped` once mutex_ is free.
  void StopCardThreadLocked(std::jthread* stopped);
  void MarkRemoved();
  void CardLoop(std::stop_token stop);
  Pump PumpLocked(std::chrono::steady_clock::time_point now);
  void ProcessPacketLocked(const BYTE* packet, bool tsRunning, bool ipRunning);
  // Queues the scheduled IR codes that are due at `now`.
  void DeliverIrCodesLocked(std::chrono::steady_clock::time_point now);

  const DWORD number_;
  const NuboAdapterConfig config_;  // capability flags resolved for the tuner type
  const TransponderStreams transponderStreams_;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;       // the card thread's sleep
  std::condition_variable_any delivered_;  // packets reached the ring
  bool removed_ = false;
  bool active_ = false;
  std::map<DWORD, StreamState> streams_;
  CSimTuner tuner_;
  CPidMask mask_;
  CIpTable ipTable_;
  CKeyTable keys_;
  std::deque<WORD> irCodes_;
  // The IR schedule (config_.irSchedule in time order): when the session
  // began, the pass of the schedule under way and its next code.
  std::vector<NuboIrEvent> irSchedule_;
  std::chrono::steady_clock::time_point irStart_;
  ULONGLONG irPass_ = 0;
  size_t irNext_ = 0;
  bool irFullSaid_ = false;
  unsigned diseqcBusy_ = 0;
  unsigned ringAllocationFailures_ = 0;
  std::vector<TunerRecord> tunerRecords_;
  std::vector<std::vector<BYTE>> diseqcMessages_;
  Counters counters_;
  Counters performanceBase_;  // counts at the last GetPerformInfo
  ULONGLONG resyncBase_ = 0;
  std::unique_ptr<CRingQueue> ring_;  // from the first TS open to the adapter's end
  CTsSource source_;
  std::optional<ULONGLONG> sourceGeneration_;  // tuner request the source was opened for
  std::jthread cardThread_;
  CRemovalNotifier notifier_;  // last: its thread may call MarkRemoved until it ends
};

}  // namespace nubo
