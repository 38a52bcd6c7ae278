/*
 * Simulates one tuner adapter. Once activated, a card thread takes packets from the locked
 * transponder's stream, counts them, and appends those that pass the PID mask to the ring.
 * Commands from other threads change the same tuner, stream, mask and key state, so both sides
 * work under mutex_, which the card thread gives up only while it waits between passes. A stream
 * must be opened before it can be started. Shutdown, removal and destruction move the thread
 * object out under the lock and join it after release, since the thread needs mutex_ to finish.
 */
#include "driver/sim/CSimAdapter.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "platform/win32/DebugOutput.h"
#include "transport/TsPacket.h"

namespace nubo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxRecorded = 4096;    // tuner records and DiSEqC messages kept for read-back
constexpr size_t kMaxIrCodes = 256;
constexpr int kMaxBatch = 256;           // packets per pass before the lock is let go
constexpr auto kIdleTick = std::chrono::milliseconds(5);
constexpr auto kBlockedTick = std::chrono::milliseconds(1);
// Between full batches: long enough for a waiting caller to get the lock,
// short enough for an unpaced card to outrun any reader.
constexpr auto kBusyTick = std::chrono::microseconds(50);

// Replaces the marker value with real flags before config_ is stored: DiSEqC for a satellite
// tuner, none for the others. Flags given explicitly stay as they are.
NuboAdapterConfig WithCapabilitiesOfTunerType(NuboAdapterConfig config) {
  if (config.dwCapabilityFlags == kNuboCapabilitiesOfTunerType) {
    const bool satellite = TunerLayoutOf(config.lTunerType) == TunerLayout::kSatellite;
    config.dwCapabilityFlags = satellite ? kNuboCapDiseqc : 0;
  }
  return config;
}

template <class T>
void Record(std::vector<T>* log, T item) {
  // A full log keeps its first 4096 items and drops the later ones.
  if (log->size() < kMaxRecorded) log->push_back(std::move(item));
}

}  // namespace

CSimAdapter::CSimAdapter(DWORD number, NuboAdapterConfig config, TransponderStreams streams)
    : number_(number),
      config_(WithCapabilitiesOfTunerType(std::move(config))),
      transponderStreams_(std::move(streams)),
      tuner_(config_),
      ipTable_(config_.bMacFilterMode),
      notifier_([this] { MarkRemoved(); }) {
  // Every known stream type gets its entry here, so StreamOf returns null just for an unknown
  // type.
  for (DWORD type : {kNuboStreamTs, kNuboStreamIp, kNuboStreamVideo, kNuboStreamAudio}) streams_[type] = {};
  irSchedule_ = config_.irSchedule;
  // A stable sort keeps codes set for the same time in their configured order.
  std::stable_sort(irSchedule_.begin(), irSchedule_.end(),
                   [](const NuboIrEvent& a, const NuboIrEvent& b) { return a.dwAtMs < b.dwAtMs; });
}

CSimAdapter::~CSimAdapter() {
  // Declared outside the locked block, so its destructor joins the thread after mutex_ is
  // released.
  std::jthread stopped;
  {
    std::lock_guard lock(mutex_);
    StopCardThreadLocked(&stopped);
  }
}

bool CSimAdapter::Removed() const {
  std::lock_guard lock(mutex_);
  return removed_;
}

// The caller holds mutex_. cardThread_ is empty afterwards, so stopping twice does no harm and
// Activate can start a new thread.
void CSimAdapter::StopCardThreadLocked(std::jthread* stopped) {
  // The thread checks its stop token under mutex_, so once this returns it
  // touches nothing more; the caller joins it after letting go of mutex_.
  cardThread_.request_stop();
  *stopped = std::move(cardThread_);
}

void CSimAdapter::Activate() {
  std::lock_guard lock(mutex_);
  // Each request for a handle comes through here, so a running adapter is left alone; a removed
  // one is not started.
  if (active_ || removed_) return;
  active_ = true;
  tuner_.Start(Clock::now());
  // With no generation remembered, the first pass that finds a lock opens the source anew.
  sourceGeneration_.reset();
  irStart_ = Clock::now();
  irPass_ = 0;
  irNext_ = 0;
  irFullSaid_ = false;
  // The new thread first waits for mutex_, which is held to the end of this method, so it sees the
  // setup above complete.
  cardThread_ = std::jthread([this](std::stop_token stop) { CardLoop(stop); });
  // Named, so that a bench can tell the card's CPU from the filter's.
  pthread_setname_np(cardThread_.native_handle(), kNuboCardThreadName);
}

void CSimAdapter::Shutdown() {
  std::jthread stopped;
  {
    std::lock_guard lock(mutex_);
    active_ = false;
    // Closes the streams, but ring_ stays allocated for a reader that is late, and the packet
    // counters keep their totals.
    for (auto& [type, state] : streams_) state = {};
    mask_.Clear();
    source_.Close();
    StopCardThreadLocked(&stopped);
  }
  if (stopped.joinable()) stopped.join();
  // Called without mutex_, because it may wait for a removal callback that is itself calling into
  // this adapter.
  notifier_.Unregister();
}

// Runs on the notification thread, ahead of the registered function, so that function already
// finds the adapter removed. The streams stop running but stay open, and the card thread is joined
// when the local goes out of scope.
void CSimAdapter::MarkRemoved() {
  std::jthread stopped;
  {
    std::lock_guard lock(mutex_);
    removed_ = true;
    for (auto& [type, state] : streams_) state.running = false;
    source_.Close();
    StopCardThreadLocked(&stopped);
  }
  delivered_.notify_all();
}

// The caller holds mutex_ for as long as it uses the returned pointer.
CSimAdapter::StreamState* CSimAdapter::StreamOf(DWORD type) {
  auto it = streams_.find(type);
  return it == streams_.end() ? nullptr : &it->second;
}

LONG CSimAdapter::SetSurpriseRemoval(DWORD enable, DWORD adapterNumber, DWORD timeoutMs,
                                     NuboSurpriseRemovalCallback function, void* context) {
  // Disabling ignores the other arguments. Neither branch takes mutex_, since Unregister can wait
  // for a callback that needs it.
  if (enable == 0) {
    notifier_.Unregister();
    return 0;
  }
  if (enable != 1 || !function || adapterNumber != number_) return kNuboErrorInvalidArgument;
  notifier_.Register(function, context, timeoutMs);
  return 0;
}

LONG CSimAdapter::OpenStreams(const StreamRecord& r) {
  std::lock_guard lock(mutex_);
  StreamState* state = StreamOf(r.dwStreamType);
  if (!state) return kNuboErrorInvalidArgument;
  // Opening twice succeeds without a change, so a ring in use is not reset under its reader.
  if (state->open) return 0;
  // The stream counts as open only once everything it needs exists.
  std::vector<WORD> pids;
  if (r.dwStreamType == kNuboStreamTs) {
    // The ring is made at the first open and reused after that, so a forced allocation failure
    // takes effect, and is used up, only while there is no ring yet.
    if (!ring_) {
      if (ringAllocationFailures_ > 0) {
        --ringAllocationFailures_;
        return kNuboErrorOutOfMemory;
      }
      ring_ = std::make_unique<CRingQueue>(config_.dwRingPackets);
    }
    ring_->Reset();
  } else if (r.dwStreamType != kNuboStreamIp) {
    // Zero and values from the null PID upwards are left out of the list, not refused.
    for (DWORD pid : {r.dwPid0, r.dwPid1, r.dwPid2, r.dwPid3})
      if (pid != 0 && pid < kNullPid) pids.push_back(static_cast<WORD>(pid));
  }
  state->pids = std::move(pids);
  state->open = true;
  return 0;
}

LONG CSimAdapter::CloseStreams(const StreamRecord& r) {
  std::lock_guard lock(mutex_);
  StreamState* state = StreamOf(r.dwStreamType);
  if (!state) return kNuboErrorInvalidArgument;
  *state = {};
  // The mask goes with the transport stream, so after reopening it has to be filled again; closing
  // another type leaves it alone.
  if (r.dwStreamType == kNuboStreamTs) mask_.Clear();
  return 0;
}

LONG CSimAdapter::SetStreaming(const StreamingRecord& r, bool start) {
  std::lock_guard lock(mutex_);
  StreamState* state = StreamOf(r.dwStreamType);
  if (!state) return kNuboErrorInvalidArgument;
  // Only starting needs an open stream. Since opening creates the ring, a running transport stream
  // implies that ring_ exists, and the card thread relies on that.
  if (start && !state->open) return kNuboErrorNotReady;
  state->running = start;
  wake_.notify_all();
  return 0;
}

LONG CSimAdapter::GetRingQueue(DWORD queue, RingQueueHeader** header) {
  std::lock_guard lock(mutex_);
  if (queue != kNuboRingQueueTs) return kNuboErrorInvalidArgument;
  // ring_ outlives a close, so the open flag has to be tested as well.
  if (!streams_[kNuboStreamTs].open || !ring_) return kNuboErrorNotReady;
  *header = ring_->Header();
  return 0;
}

LONG CSimAdapter::TunerSet(const TunerRecord& r) {
  std::lock_guard lock(mutex_);
  tuner_.Set(r, Clock::now());
  // The tuner has already taken the record, so it takes effect even when the log is full.
  Record(&tunerRecords_, r);
  wake_.notify_all();
  return 0;
}

LONG CSimAdapter::TunerGet(TunerRecord* r) {
  std::lock_guard lock(mutex_);
  tuner_.Get(r, Clock::now());
  return 0;
}

LONG CSimAdapter::GetTunerCapabilities(TunerCapabilityRecord* r) {
  std::lock_guard lock(mutex_);
  tuner_.Capabilities(r);
  return 0;
}

LONG CSimAdapter::SendDiseqc(const DiseqcMessageRecord& r) {
  std::lock_guard lock(mutex_);
  if (!(config_.dwCapabilityFlags & kNuboCapDiseqc)) return kNuboErrorNotSupported;
  if (r.dwLength < 1 || r.dwLength > kNuboMaxDiseqcBytes) return kNuboErrorInvalidArgument;
  // Tested last, so a message refused for its length or for lack of support does not use up a
  // forced busy result.
  if (diseqcBusy_ > 0) {
    --diseqcBusy_;
    return kNuboResultBusy;
  }
  Record(&diseqcMessages_, std::vector<BYTE>(r.abMessage, r.abMessage + r.dwLength));
  return 0;
}

LONG CSimAdapter::GetPerformInfo(PerformanceRecord* r) {
  std::lock_guard lock(mutex_);
  // Counts since the last call: packets received, with transport errors,
  // delivered to the ring, bytes skipped to resynchronise, dropped.
  const ULONGLONG resync = source_.SkippedBytes();
  *r = PerformanceRecord{};
  r->adwCount[0] = static_cast<DWORD>(counters_.received - performanceBase_.received);
  r->adwCount[1] = static_cast<DWORD>(counters_.errored - performanceBase_.errored);
  r->adwCount[2] = static_cast<DWORD>(counters_.delivered - performanceBase_.delivered);
  // A count below the base is taken as having started again and is reported whole: going from 500
  // to 620 gives 120, from 500 to 40 gives 40.
  r->adwCount[3] = static_cast<DWORD>(resync >= resyncBase_ ? resync - resyncBase_ : resync);
  r->adwCount[4] = static_cast<DWORD>(counters_.dropped - performanceBase_.dropped);
  // Moving the base makes the next call report only what follows; the totals GetReception returns
  // are not affected.
  performanceBase_ = counters_;
  resyncBase_ = resync;
  // Signal quality in percent, valid while locked.
  const bool locked = tuner_.LockedTransponder(Clock::now()) >= 0;
  r->dwValueNumerator = locked ? 92 : 0;
  r->dwValueDenominator = 100;
  r->lValueKind = locked ? 1 : 0;
  return 0;
}

LONG CSimAdapter::GetStreamState(StreamStateRecord* r) {
  std::lock_guard lock(mutex_);
  const StreamState* state = StreamOf(r->dwStreamType);
  if (!state) return kNuboErrorInvalidArgument;
  std::vector<WORD> pids;
  if (r->dwStreamType == kNuboStreamTs)
    pids = mask_.List();
  else if (r->dwStreamType == kNuboStreamIp)
    pids = ipTable_.Pids();
  else
    pids = state->pids;
  // On entry wPidCount is the caller's room, on return the number of PIDs there are. With room for
  // 4 and ten PIDs set, four are copied and 10 is reported, which shows the caller that the list
  // was cut.
  const size_t copied = std::min<size_t>({r->wPidCount, kNuboMaxMaskPids, pids.size()});
  const DWORD type = r->dwStreamType;
  *r = StreamStateRecord{};
  r->dwStreamType = type;
  r->bOpen = state->open ? 1 : 0;
  r->bRunning = state->running ? 1 : 0;
  r->wPidCount = static_cast<WORD>(std::min<size_t>(pids.size(), 0xFFFF));
  std::copy_n(pids.begin(), copied, r->awPids);
  return 0;
}

LONG CSimAdapter::GetIrData(IrDataRecord* r) {
  std::lock_guard lock(mutex_);
  if (r->wCount < 1 || r->wCount > kNuboMaxIrCodes) return kNuboErrorInvalidArgument;
  // Codes are handed out oldest first and removed. Fewer than asked for is no error, and a
  // returned count of 0 means none were waiting.
  const size_t n = std::min<size_t>(r->wCount, irCodes_.size());
  *r = IrDataRecord{};
  for (size_t i = 0; i < n; ++i) {
    r->awCodes[i] = irCodes_.front();
    irCodes_.pop_front();
  }
  r->wCount = static_cast<WORD>(n);
  return 0;
}

LONG CSimAdapter::SetPidMask(const PidMaskRecord& r) {
  if (r.dwStreamType != kNuboStreamTs || r.dwPidCount > kNuboMaxMaskPids || r.dwOperation > 1)
    return kNuboErrorInvalidArgument;
  // All PIDs are checked before the first is applied, so a refused record leaves the mask
  // unchanged. CPidMask does no range check of its own.
  for (DWORD i = 0; i < r.dwPidCount; ++i)
    if (r.awPids[i] > kNuboPidAll) return kNuboErrorInvalidArgument;
  std::lock_guard lock(mutex_);
  for (DWORD i = 0; i < r.dwPidCount; ++i) {
    if (r.dwOperation == 1)
      mask_.Add(r.awPids[i]);
    else
      mask_.Remove(r.awPids[i]);
  }
  return 0;
}

LONG CSimAdapter::IpTableGet(IpTableRecord* r) {
  std::lock_guard lock(mutex_);
  return ipTable_.Read(r);
}

LONG CSimAdapter::IpTableSet(const IpTableRecord& r) {
  std::lock_guard lock(mutex_);
  return ipTable_.Write(r);
}

LONG CSimAdapter::GetHwMac(BYTE* mac) {
  std::memcpy(mac, config_.hwMac.data(), config_.hwMac.size());
  return 0;
}

LONG CSimAdapter::GetReception(DataReceptionRecord* r) {
  std::lock_guard lock(mutex_);
  // Good and errored packets, packets through the mask, IP packets,
  // packets delivered to and dropped at the ring.
  r->aullCounters[0] = counters_.received - counters_.errored;
  r->aullCounters[1] = counters_.errored;
  r->aullCounters[2] = counters_.masked;
  r->aullCounters[3] = counters_.ip;
  r->aullCounters[4] = counters_.delivered;
  r->aullCounters[5] = counters_.dropped;
  return 0;
}

LONG CSimAdapter::SetAdapterKey(const BYTE* key) {
  std::lock_guard lock(mutex_);
  keys_.SetAdapterKey(key);
  return 0;
}

LONG CSimAdapter::GetKeyList(KeyListRecord* r) {
  std::lock_guard lock(mutex_);
  keys_.List(r);
  return 0;
}

LONG CSimAdapter::SetPidKey(const PidKeyRecord& r) {
  std::lock_guard lock(mutex_);
  return keys_.SetPidKey(r);
}

LONG CSimAdapter::DeleteAllKeys() {
  std::lock_guard lock(mutex_);
  keys_.DeleteAll();
  return 0;
}

LONG CSimAdapter::DeletePidKey(const PidKeyDeleteRecord& r) {
  std::lock_guard lock(mutex_);
  return keys_.DeletePidKey(r);
}

LONG CSimAdapter::GetCaCapability(CaCapabilityRecord* r) {
  r->dwCaType = config_.dwCaType;
  r->dwValue = config_.dwCaValue;
  return 0;
}

void CSimAdapter::FillListEntry(AdapterListEntry* e) const {
  *e = AdapterListEntry{};
  // One byte is held back for the terminating zero, which the cleared entry already contains; a
  // longer name is cut.
  const size_t n = std::min(config_.name.size(), sizeof e->szName - 1);
  std::memcpy(e->szName, config_.name.data(), n);
  e->dwAdapterNumber = number_;
  std::memcpy(e->abHwMac, config_.hwMac.data(), sizeof e->abHwMac);
  e->lTunerType = config_.lTunerType;
}

void CSimAdapter::FailRingAllocation(unsigned count) {
  std::lock_guard lock(mutex_);
  // Replaces the number still outstanding rather than adding to it, so 0 cancels forced failures.
  ringAllocationFailures_ = count;
}

void CSimAdapter::SetDiseqcBusy(unsigned count) {
  std::lock_guard lock(mutex_);
  diseqcBusy_ = count;
}

LONG CSimAdapter::PushIrCodes(const std::vector<WORD>& codes) {
  std::lock_guard lock(mutex_);
  // The codes go in together or not at all: with 250 waiting, six more fit and seven are refused.
  if (irCodes_.size() + codes.size() > kMaxIrCodes) return kNuboErrorTableFull;
  irCodes_.insert(irCodes_.end(), codes.begin(), codes.end());
  return 0;
}

// Only signals the notification thread, so Removed() may still be false when this returns.
void CSimAdapter::TriggerRemoval() { notifier_.Trigger(); }

// Returns a copy made under the lock, as the other read-back methods do, so the caller's list does
// not change while the card runs.
std::vector<WORD> CSimAdapter::PidMask() {
  std::lock_guard lock(mutex_);
  return mask_.List();
}

std::vector<TunerRecord> CSimAdapter::TunerRecords() {
  std::lock_guard lock(mutex_);
  return tunerRecords_;
}

std::vector<std::vector<BYTE>> CSimAdapter::DiseqcMessages() {
  std::lock_guard lock(mutex_);
  return diseqcMessages_;
}

NuboIpTableState CSimAdapter::IpTable() {
  std::lock_guard lock(mutex_);
  return ipTable_.State();
}

NuboKeyState CSimAdapter::Keys() {
  std::lock_guard lock(mutex_);
  return keys_.State();
}

NuboPacketCounts CSimAdapter::PacketCounts() {
  std::lock_guard lock(mutex_);
  return {counters_.delivered, counters_.dropped, counters_.received};
}

// The target is a total since the adapter was made, not a number of further packets, so a total
// already reached returns true at once. The wait releases mutex_, which lets the card thread go on
// delivering.
bool CSimAdapter::WaitDelivered(ULONGLONG delivered, DWORD timeoutMs) {
  std::unique_lock lock(mutex_);
  return delivered_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return counters_.delivered >= delivered; });
}

void CSimAdapter::CardLoop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    const ULONGLONG before = counters_.delivered;
    DeliverIrCodesLocked(Clock::now());
    const Pump pump = PumpLocked(Clock::now());
    // Waiters are woken once per pass, not once per packet.
    if (counters_.delivered != before) delivered_.notify_all();
    const Clock::duration tick = pump == Pump::kMore      ? Clock::duration(kBusyTick)
                                 : pump == Pump::kBlocked ? Clock::duration(kBlockedTick)
                                                          : Clock::duration(kIdleTick);
    // The wait releases mutex_, which gives other callers their turn. Its predicate is never true,
    // so it lasts the whole tick unless a stop is requested.
    wake_.wait_for(lock, stop, tick, [] { return false; });
  }
}

CSimAdapter::Pump CSimAdapter::PumpLocked(Clock::time_point now) {
  const LONG transponder = tuner_.LockedTransponder(now);
  // Losing the lock also forgets the generation, so the next lock opens the stream again even if
  // the number were the same.
  if (transponder < 0) {
    source_.Close();
    sourceGeneration_.reset();
    return Pump::kIdle;
  }
  if (sourceGeneration_ != tuner_.Generation()) {
    // A new lock restarts the transponder's stream from its beginning.
    sourceGeneration_ = tuner_.Generation();
    const size_t index = static_cast<size_t>(transponder);
    const NuboTransponderConfig& t = config_.transponders[index];
    source_.Open(index < transponderStreams_.size() ? transponderStreams_[index] : nullptr, t.pacing, t.dwBitRate,
                 t.loopMark, now);
  }
  // The generation was noted before opening, so a stream that did not open is not tried again
  // until the tuner's generation changes or the lock is lost.
  if (!source_.IsOpen()) return Pump::kIdle;
  const bool tsRunning = streams_[kNuboStreamTs].running;
  const bool ipRunning = streams_[kNuboStreamIp].running;
  // An unpaced source is held back only by the ring's free space; with the transport stream
  // stopped nothing would limit it, so it stands still.
  if (source_.Unpaced() && !tsRunning) return Pump::kIdle;
  BYTE packet[kTsPacketSize];
  for (int i = 0; i < kMaxBatch; ++i) {
    // Checked before a packet is taken, so an unpaced source waits for the reader and loses
    // nothing. A paced source goes on regardless, and packets that find the ring full count as
    // dropped.
    if (source_.Unpaced() && !ring_->HasRoom()) return Pump::kBlocked;
    if (!source_.TakeDue(now, packet)) return Pump::kIdle;
    ProcessPacketLocked(packet, tsRunning, ipRunning);
  }
  // The whole batch was used, so more may be due: the card loop makes only its shortest pause
  // before the next pass.
  return Pump::kMore;
}

void CSimAdapter::DeliverIrCodesLocked(Clock::time_point now) {
  // Catches up on every code due by now, not just one per pass. An empty schedule must not enter
  // the loop, as there would be no code to index.
  while (!irSchedule_.empty()) {
    if (irNext_ == irSchedule_.size()) {
      if (config_.dwIrRepeatMs == 0) return;
      irNext_ = 0;
      ++irPass_;
    }
    // With a repeat of 1000 ms, a code at 200 ms is due in the third pass, where irPass_ is 2, at
    // 2 * 1000 + 200 = 2200 ms after activation.
    const auto due = irStart_ + std::chrono::milliseconds(irPass_ * config_.dwIrRepeatMs +
                                                          irSchedule_[irNext_].dwAtMs);
    if (now < due) return;
    // The code leaves the schedule before the queue is checked, so one that finds the queue full
    // is lost, not delayed.
    const WORD code = irSchedule_[irNext_++].wCode;
    if (irCodes_.size() < kMaxIrCodes) {
      irCodes_.push_back(code);
      irFullSaid_ = false;
    } else if (!irFullSaid_) {
      // A receiver nobody reads loses what comes next, as a real one does.
      irFullSaid_ = true;
      platform::DebugPrintf("NuboDll: adapter %lu: %zu IR codes wait unread: scheduled codes are dropped until they are read\n",
                            static_cast<unsigned long>(number_), irCodes_.size());
    }
  }
}

void CSimAdapter::ProcessPacketLocked(const BYTE* packet, bool tsRunning, bool ipRunning) {
  ++counters_.received;
  // The top bit of the second byte is the transport error indicator. Such a packet is counted but
  // still goes on to the IP table and the mask.
  if (packet[1] & 0x80) ++counters_.errored;
  const WORD pid = TsPacketPid(packet);
  // Comes before the mask and does not depend on it, so one packet can count both as IP and as
  // delivered.
  if (ipRunning && ipTable_.HasPid(pid)) {
    ++counters_.ip;
    ipTable_.CountPacket(packet);
  }
  if (!tsRunning || !mask_.Passes(pid)) return;
  ++counters_.masked;
  // Each packet through the mask ends up in one of these two counters, so masked equals delivered
  // plus dropped.
  if (ring_->Append(packet))
    ++counters_.delivered;
  else
    ++counters_.dropped;
}

}  // namespace nubo
