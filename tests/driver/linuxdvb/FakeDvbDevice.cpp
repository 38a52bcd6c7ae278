// A fake Linux DVB device for tests, preloaded with LD_PRELOAD: it answers
// open, close, ioctl, read and poll for /dev/dvb/adapterN/{frontend0,demux0,
// dvr0} and passes every other call to the C library. It is as strict as the
// kernel where a kinder fake would hide a fault:
// - the frontend takes properties through FE_SET_PROPERTY; DTV_TUNE checks
//   the delivery system against the frontend's list and the frequency and
//   symbol rate against its range (EINVAL), and locks only after
//   FAKEDVB_LOCK_MS, and only when system, modulation and frequency match a
//   transponder of FAKEDVB_LOCK; until then FE_READ_STATUS says nothing;
// - FE_GET_INFO gives frequencies in kHz while a satellite system is current,
//   else in Hz; a frontend without DVBv5 statistics (FAKEDVB_V5_STATS=0)
//   answers them with no values and only the old FE_READ_* calls work;
// - one read-write frontend open (EBUSY), EPERM for any call but a read on a
//   read-only frontend descriptor, one DVR reader (EBUSY), at most
//   FAKEDVB_FILTERS demux descriptors (EMFILE);
// - the DVR device has a buffer (the kernel's default size, or what
//   DMX_SET_BUFFER_SIZE asked for, ENOMEM above FAKEDVB_BUFFER_MAX) that the
//   stream fills at FAKEDVB_BITRATE through the started PES filters only;
//   when it is full the next packet sets the overflow, everything until the
//   reader's next read is lost, and that read flushes the buffer and answers
//   EOVERFLOW;
// - after a removal every call answers ENODEV and the DVR polls POLLERR;
//   fakedvb_remove waits, as a USB disconnect does, until every demux and
//   DVR descriptor of the adapter is closed.
// Settings, read at the first call or by fakedvb_configure:
//   FAKEDVB_ADAPTERS     number of adapters (default 1)
//   FAKEDVB_SYSTEM       dvbs (DVB-S/S2, default), dvbs2 (DVB-S2 only), dvbc
//                        (DVB-C annex A), dvbt (DVB-T/T2), atsc (ATSC and
//                        annex B), isdbt, multi (DVB-T/T2, DVB-C, DVB-S/S2)
//   FAKEDVB_LOCK         comma-separated transponders frequency[:system[:modulation]]
//                        in the kernel's units (satellite kHz of the intermediate
//                        frequency, else Hz); system dvbs, dvbs2, dvbc, dvbcb,
//                        dvbt, dvbt2, atsc, isdbt (default: the frontend's first);
//                        modulation qpsk, 8psk, qam64, qam256, vsb8 (default: any)
//   FAKEDVB_LOCK_MS      time from DTV_TUNE to the lock (default 150)
//   FAKEDVB_STREAM       transport stream file to play from its start at each tune
//   FAKEDVB_BITRATE      bits per second (default 8000000)
//   FAKEDVB_V5_STATS     0: the driver has only the old statistics calls
//   FAKEDVB_FILTERS      demux descriptors per adapter (default 32)
//   FAKEDVB_BUFFER_MAX   largest DVR buffer DMX_SET_BUFFER_SIZE gets, in bytes
//   FAKEDVB_OVERFLOW_AT  stream packet from which the reader seems stalled: the
//                        DVR buffer fills up and overflows once
//   FAKEDVB_REMOVE_AT    stream packet at which every adapter goes away
//   FAKEDVB_REMOVE_AFTER_MS  time from the first tune at which every adapter
//                        goes away, streaming or not
//   FAKEDVB_LOG          file that gets one line per SEC command, tune, filter
//                        change and release
// One recursive mutex guards all state (the log line it writes comes back
// through close); a condition variable tells fakedvb_remove of closes.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/dvb/dmx.h>
#include <linux/dvb/frontend.h>
#include <poll.h>
#include <stdarg.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "transport/TsPacket.h"

namespace {

using Clock = std::chrono::steady_clock;
// The kernel's DVR buffer before DMX_SET_BUFFER_SIZE.
constexpr size_t kDefaultDvrBuffer = 10 * kTsPacketSize * 1024;

template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using Open2Fn = int (*)(const char*, int);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);
using ReadFn = ssize_t (*)(int, void*, size_t);
using PollFn = int (*)(pollfd*, nfds_t, int);

struct Functions {
  OpenFn open = Real<OpenFn>("open");
  OpenFn open64 = Real<OpenFn>("open64");
  Open2Fn open2 = Real<Open2Fn>("__open_2");
  Open2Fn open64_2 = Real<Open2Fn>("__open64_2");
  CloseFn close = Real<CloseFn>("close");
  IoctlFn ioctl = Real<IoctlFn>("ioctl");
  ReadFn read = Real<ReadFn>("read");
  PollFn poll = Real<PollFn>("poll");
};

const Functions& C() {
  static const Functions functions;
  return functions;
}

enum class Kind { kFrontend, kDemux, kDvr };

struct Handle {
  Kind kind;
  int adapter;
  bool readOnly = false;
  int pid = -1;          // demux: the filtered PID, -1 before DMX_SET_PES_FILTER
  bool started = false;  // demux: the filter runs
};

struct Transponder {
  unsigned frequency = 0;
  int system = -1;      // -1: the frontend's first
  int modulation = -1;  // -1: any
};

struct Adapter {
  bool removed = false;
  std::map<unsigned, unsigned> properties;  // set, not yet tuned
  unsigned system = 0;                      // the current delivery system
  bool tuned = false;
  bool willLock = false;
  Clock::time_point tunedAt;
  size_t position = 0;  // next stream packet to reach the demux
  // The DVR buffer.
  size_t bufferBytes = kDefaultDvrBuffer;
  std::deque<unsigned char> buffer;
  bool overflowed = false;   // set by a packet that did not fit, until the next read
  bool stalled = false;      // the reader seems stalled until the buffer overflows
  bool stallDone = false;
  bool lnbPowered = false;
  Clock::time_point poweredAt;
  unsigned long long snrSteps = 0, oldBlocks = 0;
  unsigned long long preBits = 0, preErrors = 0, postBits = 0, postErrors = 0, blocks = 0, errorBlocks = 0;
};

struct State {
  std::recursive_mutex mutex;
  std::condition_variable_any closed;
  bool configured = false;
  std::string system = "dvbs";
  std::vector<Transponder> transponders;
  unsigned lockMs = 150;
  std::vector<unsigned char> stream;
  double bitrate = 8000000;
  bool v5Stats = true;
  size_t filters = 32;
  size_t bufferMax = SIZE_MAX;
  size_t overflowAt = SIZE_MAX, removeAt = SIZE_MAX, removeAfterMs = SIZE_MAX;
  bool anyTune = false;
  Clock::time_point firstTune;
  std::string logPath;
  std::vector<Adapter> adapters;
  std::map<int, Handle> handles;
};

State& S() {
  static State state;
  return state;
}

std::string Env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

size_t EnvIndex(const char* name, size_t fallback) {
  const std::string text = Env(name);
  return text.empty() ? fallback : static_cast<size_t>(std::strtoull(text.c_str(), nullptr, 10));
}

int SystemNamed(const std::string& name) {
  static const std::map<std::string, int> kNames = {
      {"dvbs", SYS_DVBS},   {"dvbs2", SYS_DVBS2}, {"dvbc", SYS_DVBC_ANNEX_A}, {"dvbcb", SYS_DVBC_ANNEX_B},
      {"dvbt", SYS_DVBT},   {"dvbt2", SYS_DVBT2}, {"atsc", SYS_ATSC},         {"isdbt", SYS_ISDBT}};
  const auto it = kNames.find(name);
  return it == kNames.end() ? -1 : it->second;
}

int ModulationNamed(const std::string& name) {
  static const std::map<std::string, int> kNames = {
      {"qpsk", QPSK}, {"8psk", PSK_8}, {"qam16", QAM_16}, {"qam64", QAM_64}, {"qam256", QAM_256}, {"vsb8", VSB_8}};
  const auto it = kNames.find(name);
  return it == kNames.end() ? -1 : it->second;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find(separator, at), text.size());
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

std::vector<unsigned> Systems(const State& s) {
  if (s.system == "dvbs2") return {SYS_DVBS2};
  if (s.system == "dvbc") return {SYS_DVBC_ANNEX_A};
  if (s.system == "dvbt") return {SYS_DVBT, SYS_DVBT2};
  if (s.system == "atsc") return {SYS_ATSC, SYS_DVBC_ANNEX_B};
  if (s.system == "isdbt") return {SYS_ISDBT};
  if (s.system == "multi") return {SYS_DVBT, SYS_DVBT2, SYS_DVBC_ANNEX_A, SYS_DVBS, SYS_DVBS2};
  return {SYS_DVBS, SYS_DVBS2};
}

bool IsSatellite(unsigned system) { return system == SYS_DVBS || system == SYS_DVBS2; }

void ConfigureLocked(State& s) {
  s.configured = true;
  s.system = Env("FAKEDVB_SYSTEM", "dvbs");
  s.transponders.clear();
  if (const std::string lock = Env("FAKEDVB_LOCK"); !lock.empty()) {
    for (const std::string& entry : Split(lock, ',')) {
      const std::vector<std::string> parts = Split(entry, ':');
      Transponder t;
      t.frequency = static_cast<unsigned>(std::strtoul(parts[0].c_str(), nullptr, 10));
      if (parts.size() > 1) t.system = SystemNamed(parts[1]);
      if (parts.size() > 2) t.modulation = ModulationNamed(parts[2]);
      s.transponders.push_back(t);
    }
  }
  s.lockMs = static_cast<unsigned>(EnvIndex("FAKEDVB_LOCK_MS", 150));
  s.stream.clear();
  if (const std::string path = Env("FAKEDVB_STREAM"); !path.empty()) {
    std::ifstream in(path, std::ios::binary);
    s.stream.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    s.stream.resize(s.stream.size() / kTsPacketSize * kTsPacketSize);
  }
  s.bitrate = std::strtod(Env("FAKEDVB_BITRATE", "8000000").c_str(), nullptr);
  if (s.bitrate <= 0) s.bitrate = 8000000;
  s.v5Stats = Env("FAKEDVB_V5_STATS", "1") != "0";
  s.filters = EnvIndex("FAKEDVB_FILTERS", 32);
  s.bufferMax = EnvIndex("FAKEDVB_BUFFER_MAX", SIZE_MAX);
  s.overflowAt = EnvIndex("FAKEDVB_OVERFLOW_AT", SIZE_MAX);
  s.removeAt = EnvIndex("FAKEDVB_REMOVE_AT", SIZE_MAX);
  s.removeAfterMs = EnvIndex("FAKEDVB_REMOVE_AFTER_MS", SIZE_MAX);
  s.anyTune = false;
  s.logPath = Env("FAKEDVB_LOG");
  s.adapters.assign(EnvIndex("FAKEDVB_ADAPTERS", 1), Adapter{});
  for (Adapter& a : s.adapters) a.system = Systems(s).front();
}

State& Configured() {
  State& s = S();
  if (!s.configured) ConfigureLocked(s);
  return s;
}

void Log(const State& s, const std::string& line) {
  if (s.logPath.empty()) return;
  if (FILE* f = std::fopen(s.logPath.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// "/dev/dvb/adapterN/name": N and the device, or false for any other path.
bool ParsePath(const char* path, int* adapter, Kind* kind) {
  if (path == nullptr || std::strncmp(path, "/dev/dvb/adapter", 16) != 0) return false;
  char* end = nullptr;
  const long n = std::strtol(path + 16, &end, 10);
  if (end == path + 16 || *end != '/') return false;
  const std::string device = end + 1;
  if (device == "frontend0")
    *kind = Kind::kFrontend;
  else if (device == "demux0")
    *kind = Kind::kDemux;
  else if (device == "dvr0")
    *kind = Kind::kDvr;
  else
    return false;
  *adapter = static_cast<int>(n);
  return true;
}

bool IsDvbPath(const char* path) { return path != nullptr && std::strncmp(path, "/dev/dvb/", 9) == 0; }

size_t OpenCount(const State& s, int adapter, Kind kind, bool writersOnly) {
  size_t n = 0;
  for (const auto& [fd, h] : s.handles)
    if (h.adapter == adapter && h.kind == kind && (!writersOnly || !h.readOnly)) ++n;
  return n;
}

int OpenFake(const char* path, int flags) {
  int adapter;
  Kind kind;
  if (!ParsePath(path, &adapter, &kind)) {
    errno = ENOENT;
    return -1;
  }
  std::lock_guard lock(S().mutex);
  State& s = Configured();
  if (adapter < 0 || static_cast<size_t>(adapter) >= s.adapters.size() || s.adapters[adapter].removed) {
    errno = ENOENT;
    return -1;
  }
  const bool readOnly = (flags & O_ACCMODE) == O_RDONLY;
  if (kind == Kind::kFrontend && !readOnly && OpenCount(s, adapter, Kind::kFrontend, true) != 0) {
    errno = EBUSY;
    return -1;
  }
  if (kind == Kind::kDvr && readOnly && OpenCount(s, adapter, Kind::kDvr, false) != 0) {
    errno = EBUSY;
    return -1;
  }
  if (kind == Kind::kDemux && OpenCount(s, adapter, Kind::kDemux, false) >= s.filters) {
    errno = EMFILE;
    return -1;
  }
  // A real descriptor keeps the number unique and closable.
  const int fd = ::eventfd(0, EFD_CLOEXEC);
  if (fd < 0) return -1;
  Handle h{kind, adapter};
  h.readOnly = readOnly;
  s.handles[fd] = h;
  if (kind == Kind::kDvr) {
    Adapter& a = s.adapters[adapter];
    a.buffer.clear();
    a.overflowed = false;
  }
  return fd;
}

unsigned Prop(const Adapter& a, unsigned command) {
  const auto it = a.properties.find(command);
  return it == a.properties.end() ? 0 : it->second;
}

void FillInfo(const State& s, const Adapter& a, dvb_frontend_info* info) {
  *info = dvb_frontend_info{};
  info->caps = static_cast<fe_caps>(FE_CAN_INVERSION_AUTO | FE_CAN_FEC_AUTO | FE_CAN_QAM_AUTO);
  // Limits in Hz, as a driver declares them.
  unsigned long long low = 47000000, high = 862000000;
  unsigned rateLow = 0, rateHigh = 0;
  if (s.system == "dvbc") {
    std::snprintf(info->name, sizeof info->name, "Fake DVB-C frontend");
    info->type = FE_QAM;
    rateLow = 870000, rateHigh = 7000000;
  } else if (s.system == "dvbt") {
    std::snprintf(info->name, sizeof info->name, "Fake DVB-T/T2 frontend");
    info->type = FE_OFDM;
  } else if (s.system == "atsc") {
    std::snprintf(info->name, sizeof info->name, "Fake ATSC/QAM frontend");
    info->type = FE_ATSC, low = 54000000, high = 858000000;
  } else if (s.system == "isdbt") {
    std::snprintf(info->name, sizeof info->name, "Fake ISDB-T frontend");
    info->type = FE_OFDM, low = 470000000, high = 770000000;
  } else if (s.system == "multi") {
    std::snprintf(info->name, sizeof info->name, "Fake multi-standard frontend");
    info->type = IsSatellite(a.system) ? FE_QPSK : FE_OFDM, low = 47000000, high = 2150000000ULL;
    rateLow = 1000000, rateHigh = 45000000;
  } else {
    std::snprintf(info->name, sizeof info->name, s.system == "dvbs2" ? "Fake DVB-S2 frontend" : "Fake DVB-S/S2 frontend");
    info->type = FE_QPSK, low = 950000000, high = 2150000000ULL;
    rateLow = 1000000, rateHigh = 45000000;
  }
  if (s.system == "dvbs" || s.system == "dvbs2" || s.system == "multi")
    info->caps = static_cast<fe_caps>(info->caps | FE_CAN_QPSK | FE_CAN_2G_MODULATION);
  // The kernel gives kHz while a satellite system is current.
  const unsigned divisor = IsSatellite(a.system) ? 1000 : 1;
  info->frequency_min = static_cast<unsigned>(low / divisor);
  info->frequency_max = static_cast<unsigned>(high / divisor);
  info->symbol_rate_min = rateLow;
  info->symbol_rate_max = rateHigh;
}

void FillStat(dtv_property* p, fecap_scale_params scale, long long value, bool isSigned) {
  p->u.st.len = 1;
  p->u.st.stat[0].scale = scale;
  if (isSigned)
    p->u.st.stat[0].svalue = value;
  else
    p->u.st.stat[0].uvalue = static_cast<unsigned long long>(value);
}

bool Locked(const State& s, const Adapter& a) {
  return a.tuned && a.willLock && Clock::now() - a.tunedAt >= std::chrono::milliseconds(s.lockMs);
}

int GetProperties(State& s, Adapter& a, dtv_properties* list) {
  bool counted = false;
  for (unsigned i = 0; i < list->num; ++i) {
    dtv_property* p = &list->props[i];
    p->result = 0;
    const bool stat = p->cmd >= DTV_STAT_SIGNAL_STRENGTH && p->cmd <= DTV_STAT_TOTAL_BLOCK_COUNT;
    if (stat && !s.v5Stats) {
      // A driver without DVBv5 statistics never fills them.
      p->u.st.len = 0;
      continue;
    }
    if (stat && !Locked(s, a)) {
      p->u.st.len = 1;
      p->u.st.stat[0].scale = FE_SCALE_NOT_AVAILABLE;
      continue;
    }
    if (stat && !counted) {
      // Each statistics read sees the counters grown by one interval.
      counted = true;
      a.preBits += 1000000, a.preErrors += 500, a.postBits += 1000000, a.postErrors += 2;
      a.blocks += 1000, a.errorBlocks += 1;
    }
    switch (p->cmd) {
      case DTV_API_VERSION: p->u.data = 0x050B; break;
      case DTV_ENUM_DELSYS: {
        const std::vector<unsigned> systems = Systems(s);
        p->u.buffer.len = static_cast<unsigned>(systems.size());
        for (size_t k = 0; k < systems.size(); ++k) p->u.buffer.data[k] = static_cast<unsigned char>(systems[k]);
        break;
      }
      case DTV_DELIVERY_SYSTEM: p->u.data = a.system; break;
      case DTV_STAT_SIGNAL_STRENGTH: FillStat(p, FE_SCALE_DECIBEL, -45000, true); break;
      case DTV_STAT_CNR: FillStat(p, FE_SCALE_DECIBEL, 13200, true); break;
      case DTV_STAT_PRE_ERROR_BIT_COUNT: FillStat(p, FE_SCALE_COUNTER, static_cast<long long>(a.preErrors), false); break;
      case DTV_STAT_PRE_TOTAL_BIT_COUNT: FillStat(p, FE_SCALE_COUNTER, static_cast<long long>(a.preBits), false); break;
      case DTV_STAT_POST_ERROR_BIT_COUNT: FillStat(p, FE_SCALE_COUNTER, static_cast<long long>(a.postErrors), false); break;
      case DTV_STAT_POST_TOTAL_BIT_COUNT: FillStat(p, FE_SCALE_COUNTER, static_cast<long long>(a.postBits), false); break;
      case DTV_STAT_ERROR_BLOCK_COUNT: FillStat(p, FE_SCALE_COUNTER, static_cast<long long>(a.errorBlocks), false); break;
      case DTV_STAT_TOTAL_BLOCK_COUNT: FillStat(p, FE_SCALE_COUNTER, static_cast<long long>(a.blocks), false); break;
      default: p->u.data = Prop(a, p->cmd); break;
    }
  }
  return 0;
}

const char* SystemName(unsigned system) {
  switch (system) {
    case SYS_DVBS: return "dvbs";
    case SYS_DVBS2: return "dvbs2";
    case SYS_DVBC_ANNEX_A: return "dvbc";
    case SYS_DVBC_ANNEX_B: return "dvbcb";
    case SYS_DVBT: return "dvbt";
    case SYS_DVBT2: return "dvbt2";
    case SYS_ATSC: return "atsc";
    case SYS_ISDBT: return "isdbt";
    default: return "other";
  }
}

// The modulation the demodulator runs: DVB-S is QPSK whatever was stored.
unsigned EffectiveModulation(const Adapter& a) { return a.system == SYS_DVBS ? unsigned{QPSK} : Prop(a, DTV_MODULATION); }

bool MatchesTransponder(const State& s, const Adapter& a) {
  const unsigned frequency = Prop(a, DTV_FREQUENCY);
  const unsigned modulation = EffectiveModulation(a);
  for (const Transponder& t : s.transponders) {
    const unsigned system = t.system >= 0 ? static_cast<unsigned>(t.system) : Systems(s).front();
    if (t.frequency != frequency || system != a.system) continue;
    // Automatic modulation finds QAM constellations only (FE_CAN_QAM_AUTO).
    const bool qam = t.modulation >= QAM_16 && t.modulation <= QAM_256;
    if (t.modulation < 0 || static_cast<unsigned>(t.modulation) == modulation || (modulation == QAM_AUTO && qam))
      return true;
  }
  return false;
}

// What the kernel's parameter check refuses before a tune.
bool OutOfRange(const State& s, const Adapter& a) {
  dvb_frontend_info info;
  FillInfo(s, a, &info);
  const unsigned frequency = Prop(a, DTV_FREQUENCY);
  if (frequency < info.frequency_min || frequency > info.frequency_max) return true;
  const bool rated = IsSatellite(a.system) || a.system == SYS_DVBC_ANNEX_A || a.system == SYS_DVBC_ANNEX_C;
  const unsigned rate = Prop(a, DTV_SYMBOL_RATE);
  return rated && info.symbol_rate_max != 0 && (rate < info.symbol_rate_min || rate > info.symbol_rate_max);
}

int SetProperties(State& s, Adapter& a, const dtv_properties* list) {
  for (unsigned i = 0; i < list->num; ++i) {
    const dtv_property* p = &list->props[i];
    if (p->cmd == DTV_CLEAR) {
      a.properties.clear();
      continue;
    }
    if (p->cmd == DTV_DELIVERY_SYSTEM) {
      const std::vector<unsigned> systems = Systems(s);
      if (std::find(systems.begin(), systems.end(), p->u.data) == systems.end()) {
        errno = EINVAL;
        return -1;
      }
      a.system = p->u.data;
      continue;
    }
    if (p->cmd == DTV_TUNE) {
      if (OutOfRange(s, a)) {
        Log(s, std::string("tune refused: ") + SystemName(a.system) + " frequency=" +
                   std::to_string(Prop(a, DTV_FREQUENCY)) + " symbol_rate=" + std::to_string(Prop(a, DTV_SYMBOL_RATE)));
        errno = EINVAL;
        return -1;
      }
      if (!s.anyTune) s.firstTune = Clock::now();
      s.anyTune = true;
      a.tuned = true;
      a.willLock = MatchesTransponder(s, a);
      a.tunedAt = Clock::now();
      a.position = 0;
      a.stallDone = false;
      a.stalled = false;
      char line[256];
      std::snprintf(line, sizeof line, "tune system=%s frequency=%u symbol_rate=%u fec=%u modulation=%u bandwidth=%u %s",
                    SystemName(a.system), Prop(a, DTV_FREQUENCY), Prop(a, DTV_SYMBOL_RATE), Prop(a, DTV_INNER_FEC),
                    EffectiveModulation(a), Prop(a, DTV_BANDWIDTH_HZ), a.willLock ? "will lock" : "no lock");
      Log(s, line);
      continue;
    }
    if (p->cmd == DTV_VOLTAGE) Log(s, p->u.data == SEC_VOLTAGE_18 ? "voltage 18" : p->u.data == SEC_VOLTAGE_13 ? "voltage 13" : "voltage off");
    if (p->cmd == DTV_TONE) Log(s, p->u.data == SEC_TONE_ON ? "tone on" : "tone off");
    a.properties[p->cmd] = p->u.data;
  }
  return 0;
}

int FrontendIoctl(State& s, Adapter& a, const Handle& h, unsigned long request, void* arg) {
  // The kernel lets a read-only descriptor only read.
  if (h.readOnly && (_IOC_DIR(request) != _IOC_READ || request == FE_GET_EVENT)) {
    errno = EPERM;
    return -1;
  }
  const bool locked = Locked(s, a);
  switch (request) {
    case FE_GET_INFO: FillInfo(s, a, static_cast<dvb_frontend_info*>(arg)); return 0;
    case FE_GET_PROPERTY: return GetProperties(s, a, static_cast<dtv_properties*>(arg));
    case FE_SET_PROPERTY: return SetProperties(s, a, static_cast<dtv_properties*>(arg));
    case FE_READ_STATUS: {
      // A search that found nothing within the lock time says it gave up.
      const bool gaveUp = a.tuned && !a.willLock && Clock::now() - a.tunedAt >= std::chrono::milliseconds(s.lockMs);
      *static_cast<fe_status_t*>(arg) = static_cast<fe_status_t>(
          locked ? FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI | FE_HAS_SYNC | FE_HAS_LOCK : gaveUp ? FE_TIMEDOUT : 0);
      return 0;
    }
    case FE_SET_VOLTAGE: {
      const auto v = reinterpret_cast<uintptr_t>(arg);
      Log(s, v == SEC_VOLTAGE_18 ? "voltage 18" : v == SEC_VOLTAGE_13 ? "voltage 13" : "voltage off");
      const bool on = v == SEC_VOLTAGE_18 || v == SEC_VOLTAGE_13;
      if (on && !a.lnbPowered) a.poweredAt = Clock::now();
      a.lnbPowered = on;
      return 0;
    }
    case FE_SET_TONE: Log(s, reinterpret_cast<uintptr_t>(arg) == SEC_TONE_ON ? "tone on" : "tone off"); return 0;
    case FE_DISEQC_SEND_BURST: Log(s, reinterpret_cast<uintptr_t>(arg) == SEC_MINI_B ? "burst B" : "burst A"); return 0;
    case FE_ENABLE_HIGH_LNB_VOLTAGE: return 0;
    case FE_DISEQC_SEND_MASTER_CMD: {
      const auto* cmd = static_cast<const dvb_diseqc_master_cmd*>(arg);
      if (cmd->msg_len < 3 || cmd->msg_len > 6) {
        errno = EINVAL;
        return -1;
      }
      // A switch still starting up misses the command.
      const auto sincePowerUp = Clock::now() - a.poweredAt;
      std::string line = a.lnbPowered && sincePowerUp >= std::chrono::milliseconds(100) ? "diseqc" : "diseqc ignored";
      for (unsigned i = 0; i < cmd->msg_len; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02x", cmd->msg[i]);
        line += byte;
      }
      Log(s, line);
      return 0;
    }
    // The old calls: a relative strength, an SNR of the driver's own scale
    // that moves between reads, and an uncorrected block count that grows by
    // 3 with each BER read (libdvbv5 reads that once per statistics call).
    case FE_READ_SIGNAL_STRENGTH: *static_cast<uint16_t*>(arg) = locked ? 45000 : 0; return 0;
    case FE_READ_SNR: *static_cast<uint16_t*>(arg) = locked ? static_cast<uint16_t>(0x2000 + 0x100 * (a.snrSteps++ % 2)) : 0; return 0;
    case FE_READ_BER:
      if (locked) a.oldBlocks += 3;
      *static_cast<uint32_t*>(arg) = locked ? 12 : 0;
      return 0;
    case FE_READ_UNCORRECTED_BLOCKS: *static_cast<uint32_t*>(arg) = static_cast<uint32_t>(a.oldBlocks); return 0;
    case FE_GET_EVENT: errno = EWOULDBLOCK; return -1;
    default:
      Log(s, "unhandled frontend ioctl " + std::to_string(request));
      errno = ENOTTY;
      return -1;
  }
}

void RemoveAll(State& s);

bool Filtered(const State& s, int adapter, unsigned pid) {
  for (const auto& [fd, h] : s.handles)
    if (h.kind == Kind::kDemux && h.adapter == adapter && h.started && (h.pid == 0x2000 || static_cast<unsigned>(h.pid) == pid))
      return true;
  return false;
}

bool DvrOpen(const State& s, int adapter) { return OpenCount(s, adapter, Kind::kDvr, false) != 0; }

size_t DuePackets(const State& s, const Adapter& a) {
  if (!Locked(s, a)) return 0;
  const double seconds =
      std::chrono::duration<double>(Clock::now() - a.tunedAt - std::chrono::milliseconds(s.lockMs)).count();
  return std::min(s.stream.size() / kTsPacketSize, static_cast<size_t>(seconds * s.bitrate / (kTsPacketSize * 8)));
}

// Brings the demux up to now: each due packet goes through the started
// filters into the DVR buffer, or is lost to a full or overflowed buffer.
void Advance(State& s, int adapter) {
  Adapter& a = s.adapters[adapter];
  if (a.removed) return;
  const size_t due = DuePackets(s, a);
  const bool tapped = DvrOpen(s, adapter);
  while (a.position < due) {
    if (a.position >= s.removeAt) {
      RemoveAll(s);
      return;
    }
    if (a.position >= s.overflowAt && !a.stallDone) {
      a.stallDone = true;
      a.stalled = true;
    }
    const unsigned char* packet = &s.stream[a.position * kTsPacketSize];
    ++a.position;
    if (!tapped || !Filtered(s, adapter, TsPacketPid(packet))) continue;
    if (a.overflowed) continue;
    if (a.buffer.size() + kTsPacketSize > a.bufferBytes) {
      a.overflowed = true;
      a.stalled = false;
      continue;
    }
    a.buffer.insert(a.buffer.end(), packet, packet + kTsPacketSize);
  }
}

int DemuxIoctl(State& s, Handle& h, unsigned long request, void* arg) {
  Advance(s, h.adapter);
  switch (request) {
    case DMX_SET_PES_FILTER: {
      const auto* params = static_cast<const dmx_pes_filter_params*>(arg);
      if (params->pid > 0x2000 || params->output != DMX_OUT_TS_TAP) {
        errno = EINVAL;
        return -1;
      }
      h.pid = params->pid;
      h.started = (params->flags & DMX_IMMEDIATE_START) != 0;
      Log(s, "filter pid=" + std::to_string(h.pid) + (h.started ? " start" : ""));
      return 0;
    }
    case DMX_START:
      if (h.pid < 0) {
        errno = EINVAL;
        return -1;
      }
      if (!h.started) Log(s, "filter pid=" + std::to_string(h.pid) + " started");
      h.started = true;
      return 0;
    case DMX_STOP:
      if (h.started) Log(s, "filter pid=" + std::to_string(h.pid) + " stopped");
      h.started = false;
      return 0;
    case DMX_SET_BUFFER_SIZE: return 0;
    default:
      Log(s, "unhandled demux ioctl " + std::to_string(request));
      errno = ENOTTY;
      return -1;
  }
}

int DvrIoctl(State& s, Adapter& a, unsigned long request, void* arg) {
  if (request != DMX_SET_BUFFER_SIZE) {
    errno = ENOTTY;
    return -1;
  }
  const auto size = reinterpret_cast<uintptr_t>(arg);
  if (size > s.bufferMax) {
    errno = ENOMEM;
    return -1;
  }
  a.bufferBytes = size;
  a.buffer.clear();
  a.overflowed = false;
  Log(s, "dvr buffer " + std::to_string(size));
  return 0;
}

void RemoveAll(State& s) {
  for (Adapter& a : s.adapters) a.removed = true;
  Log(s, "removed");
  s.closed.notify_all();
}

size_t DeviceDescriptors(const State& s) {
  size_t n = 0;
  for (const auto& [fd, h] : s.handles)
    if (h.kind != Kind::kFrontend) ++n;
  return n;
}

ssize_t ReadDvr(State& s, Adapter& a, int adapter, unsigned char* out, size_t room) {
  if (a.removed) {
    errno = ENODEV;
    return -1;
  }
  Advance(s, adapter);
  if (a.removed) {
    errno = ENODEV;
    return -1;
  }
  if (a.overflowed) {
    // The kernel flushes what it held and says so once.
    a.buffer.clear();
    a.overflowed = false;
    Log(s, "dvr overflow");
    errno = EOVERFLOW;
    return -1;
  }
  if (a.stalled || a.buffer.empty()) {
    errno = EAGAIN;
    return -1;
  }
  const size_t n = std::min(room, a.buffer.size());
  std::copy(a.buffer.begin(), a.buffer.begin() + static_cast<std::ptrdiff_t>(n), out);
  a.buffer.erase(a.buffer.begin(), a.buffer.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<ssize_t>(n);
}

short Readiness(State& s, const Handle& h) {
  if (static_cast<size_t>(h.adapter) >= s.adapters.size()) return POLLERR | POLLHUP;
  Adapter& a = s.adapters[h.adapter];
  if (h.kind == Kind::kDvr) Advance(s, h.adapter);
  if (a.removed) return h.kind == Kind::kDvr ? POLLERR : 0;
  if (h.kind != Kind::kDvr) return 0;
  if (a.overflowed) return POLLIN | POLLERR;
  return !a.stalled && !a.buffer.empty() ? POLLIN : 0;
}

// The removal FAKEDVB_REMOVE_AFTER_MS asks for, once its time has come.
void RemoveWhenDue(State& s) {
  if (!s.anyTune || s.removeAfterMs == SIZE_MAX || s.adapters.empty() || s.adapters.front().removed) return;
  if (Clock::now() - s.firstTune >= std::chrono::milliseconds(s.removeAfterMs)) RemoveAll(s);
}

}  // namespace

extern "C" {

// Reads the environment again and forgets every adapter's state.
__attribute__((visibility("default"))) void fakedvb_configure() {
  std::lock_guard lock(S().mutex);
  ConfigureLocked(S());
}

// Every adapter goes away now, as a card pulled out: returns once every demux
// and DVR descriptor is closed (true), or after timeoutMs (false).
__attribute__((visibility("default"))) bool fakedvb_remove(unsigned timeoutMs) {
  std::unique_lock lock(S().mutex);
  State& s = Configured();
  RemoveAll(s);
  const bool released = s.closed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return DeviceDescriptors(s) == 0; });
  Log(s, released ? "released" : "release still waits for " + std::to_string(DeviceDescriptors(s)) + " descriptors");
  return released;
}

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & __O_TMPFILE) == __O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (IsDvbPath(path)) return OpenFake(path, flags);
  return C().open(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & __O_TMPFILE) == __O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (IsDvbPath(path)) return OpenFake(path, flags);
  return C().open64(path, flags, mode);
}

__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
  if (IsDvbPath(path)) return OpenFake(path, flags);
  return C().open2(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
  if (IsDvbPath(path)) return OpenFake(path, flags);
  return C().open64_2(path, flags);
}

__attribute__((visibility("default"))) int close(int fd) {
  {
    std::lock_guard lock(S().mutex);
    State& s = S();
    const auto it = s.handles.find(fd);
    if (it != s.handles.end()) {
      const Handle h = it->second;
      if (h.kind == Kind::kDemux && static_cast<size_t>(h.adapter) < s.adapters.size()) Advance(s, h.adapter);
      if (h.kind == Kind::kDemux && h.pid >= 0) Log(s, "filter pid=" + std::to_string(h.pid) + " closed");
      s.handles.erase(it);
      s.closed.notify_all();
    }
  }
  return C().close(fd);
}

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  {
    std::lock_guard lock(S().mutex);
    State& s = S();
    const auto it = s.handles.find(fd);
    if (it != s.handles.end()) {
      RemoveWhenDue(s);
      Handle& h = it->second;
      // A descriptor from before fakedvb_configure is one of a vanished adapter.
      if (static_cast<size_t>(h.adapter) >= s.adapters.size()) {
        errno = ENODEV;
        return -1;
      }
      Adapter& a = s.adapters[h.adapter];
      if (a.removed) {
        errno = ENODEV;
        return -1;
      }
      if (h.kind == Kind::kFrontend) return FrontendIoctl(s, a, h, request, arg);
      if (h.kind == Kind::kDemux) return DemuxIoctl(s, h, request, arg);
      return DvrIoctl(s, a, request, arg);
    }
  }
  return C().ioctl(fd, request, arg);
}

__attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t size) {
  {
    std::lock_guard lock(S().mutex);
    State& s = S();
    const auto it = s.handles.find(fd);
    if (it != s.handles.end()) {
      RemoveWhenDue(s);
      if (it->second.kind != Kind::kDvr || static_cast<size_t>(it->second.adapter) >= s.adapters.size()) {
        errno = it->second.kind != Kind::kDvr ? EINVAL : ENODEV;
        return -1;
      }
      return ReadDvr(s, s.adapters[it->second.adapter], it->second.adapter, static_cast<unsigned char*>(buffer), size);
    }
  }
  return C().read(fd, buffer, size);
}

__attribute__((visibility("default"))) int poll(pollfd* fds, nfds_t count, int timeoutMs) {
  bool anyFake = false;
  {
    std::lock_guard lock(S().mutex);
    for (nfds_t i = 0; i < count && !anyFake; ++i) anyFake = S().handles.count(fds[i].fd) != 0;
  }
  if (!anyFake) return C().poll(fds, count, timeoutMs);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 1000000000 : timeoutMs);
  for (;;) {
    int ready = 0;
    std::vector<pollfd> real;
    std::vector<nfds_t> realIndex;
    {
      std::lock_guard lock(S().mutex);
      State& s = S();
      RemoveWhenDue(s);
      for (nfds_t i = 0; i < count; ++i) {
        const auto it = s.handles.find(fds[i].fd);
        if (it == s.handles.end()) {
          real.push_back(fds[i]);
          realIndex.push_back(i);
          continue;
        }
        const short state = Readiness(s, it->second);
        fds[i].revents = static_cast<short>(state & (fds[i].events | POLLERR | POLLHUP));
        if (fds[i].revents != 0) ++ready;
      }
    }
    if (!real.empty()) {
      const int r = C().poll(real.data(), real.size(), 0);
      if (r < 0) return r;
      for (size_t k = 0; k < real.size(); ++k) {
        fds[realIndex[k]].revents = real[k].revents;
        if (real[k].revents != 0) ++ready;
      }
    }
    if (ready > 0 || Clock::now() >= deadline) return ready;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // extern "C"
