// A fake Linux DVB device for tests, preloaded with LD_PRELOAD: it answers
// open, close, ioctl, read and poll for /dev/dvb/adapterN/{frontend0,demux0,
// dvr0} and passes every other call to the C library. The frontend takes
// properties through FE_SET_PROPERTY and locks when DTV_TUNE comes with a
// frequency of FAKEDVB_LOCK; the DVR device plays FAKEDVB_STREAM from its
// start at each lock, paced at FAKEDVB_BITRATE, with only the packets whose
// PIDs have a started PES filter (0x2000: all). Set before the first call
// (or re-read by fakedvb_configure):
//   FAKEDVB_ADAPTERS     number of adapters (default 1)
//   FAKEDVB_SYSTEM       dvbs (DVB-S/S2, default), dvbc, dvbt (DVB-T/T2), atsc
//   FAKEDVB_LOCK         comma-separated frequencies that lock, in the kernel's
//                        units (satellite kHz of the intermediate frequency, else Hz)
//   FAKEDVB_STREAM       transport stream file to play
//   FAKEDVB_BITRATE      bits per second (default 8000000)
//   FAKEDVB_OVERFLOW_AT  stream packet at which the DVR answers EOVERFLOW once,
//                        having lost FAKEDVB_OVERFLOW_DROP packets (default 16)
//   FAKEDVB_REMOVE_AT    stream packet at which every adapter goes away
//   FAKEDVB_LOG          file that gets one line per SEC command, tune and filter
// One recursive mutex guards all state (the log line it writes comes back
// through close).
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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kPacket = 188;

// RTLD_NEXT searches the libraries loaded after this one. A default search would find the wrappers
// below again, and they would call themselves without end.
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

// Resolved at the first call and not as a global, since another library's constructor may call
// open before this library's globals are set up.
const Functions& C() {
  static const Functions functions;
  return functions;
}

enum class Kind { kFrontend, kDemux, kDvr };

// What a descriptor stands for. The adapter is kept as an index, not a pointer, because
// reconfiguring replaces the adapter list while descriptors stay open; users of the index check it
// against the list's size.
struct Handle {
  Kind kind;
  int adapter;
  int pid = -1;          // demux: the filtered PID, -1 before DMX_SET_PES_FILTER
  bool started = false;  // demux: the filter runs
};

// A DTV_TUNE resets the lock, the stream position and the two overflow flags. overflowDone limits
// the overflow to one per tune; overflowPending holds the error back until a read has no packets
// left to return.
struct Adapter {
  bool removed = false;
  std::map<unsigned, unsigned> properties;
  bool locked = false;
  Clock::time_point lockedAt;
  size_t position = 0;       // next stream packet
  bool overflowDone = false;
  bool overflowPending = false;
  // These counters run on across tunes and go back to zero when the adapters are configured anew.
  unsigned long long preBits = 0, preErrors = 0, postBits = 0, postErrors = 0, blocks = 0, errorBlocks = 0;
};

struct State {
  std::recursive_mutex mutex;
  bool configured = false;
  std::string system = "dvbs";
  std::set<unsigned> lockFrequencies;
  std::vector<unsigned char> stream;
  double bitrate = 8000000;
  // SIZE_MAX stands for never, as no stream position gets that far.
  size_t overflowAt = SIZE_MAX, overflowDrop = 16, removeAt = SIZE_MAX;
  std::string logPath;
  std::vector<Adapter> adapters;
  std::map<int, Handle> handles;
};

State& S() {
  static State state;
  return state;
}

// The fallback covers an unset variable; one that is set but empty yields an empty string.
std::string Env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// Here an empty value gives the fallback too. Text that does not start with a number gives 0.
size_t EnvIndex(const char* name, size_t fallback) {
  const std::string text = Env(name);
  return text.empty() ? fallback : static_cast<size_t>(std::strtoull(text.c_str(), nullptr, 10));
}

// The caller holds the mutex. Handles are left alone, so descriptors that are already open stay
// known.
void ConfigureLocked(State& s) {
  s.configured = true;
  s.system = Env("FAKEDVB_SYSTEM", "dvbs");
  s.lockFrequencies.clear();
  const std::string lock = Env("FAKEDVB_LOCK");
  // For "2028000,1236000" the first comma is at 7 and the next number starts at 8. No further
  // comma is found, so the end becomes 15, the text's length, and the loop stops at 16.
  for (size_t at = 0; at < lock.size();) {
    const size_t comma = std::min(lock.find(',', at), lock.size());
    s.lockFrequencies.insert(static_cast<unsigned>(std::strtoul(lock.substr(at, comma - at).c_str(), nullptr, 10)));
    at = comma + 1;
  }
  s.stream.clear();
  if (const std::string path = Env("FAKEDVB_STREAM"); !path.empty()) {
    std::ifstream in(path, std::ios::binary);
    s.stream.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Cuts off a partial last packet, so each packet index below size / 188 has all its bytes.
    s.stream.resize(s.stream.size() / kPacket * kPacket);
  }
  s.bitrate = std::strtod(Env("FAKEDVB_BITRATE", "8000000").c_str(), nullptr);
  // Text that is no number parses as 0. With a rate of 0 no packet would ever become due, so the
  // default steps in.
  if (s.bitrate <= 0) s.bitrate = 8000000;
  s.overflowAt = EnvIndex("FAKEDVB_OVERFLOW_AT", SIZE_MAX);
  s.overflowDrop = EnvIndex("FAKEDVB_OVERFLOW_DROP", 16);
  s.removeAt = EnvIndex("FAKEDVB_REMOVE_AT", SIZE_MAX);
  s.logPath = Env("FAKEDVB_LOG");
  s.adapters.assign(EnvIndex("FAKEDVB_ADAPTERS", 1), Adapter{});
}

// Reads the environment on first use. The ioctl, read and poll wrappers can use S() directly,
// because a fake descriptor exists only after OpenFake has come through here.
State& Configured() {
  State& s = S();
  if (!s.configured) ConfigureLocked(s);
  return s;
}

// The file is opened and closed for each line, so a test in another process can read it at any
// time. If it can't be opened, the line is dropped.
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
  // Rejects a path without digits after "adapter" and one with anything but a slash after them. A
  // negative number passes here and is refused by OpenFake.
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

// Wider than ParsePath on purpose of coverage: an unknown name such as /dev/dvb/adapter0/net0 is
// also taken over and gets ENOENT, and does not reach a real device of the machine.
bool IsDvbPath(const char* path) { return path != nullptr && std::strncmp(path, "/dev/dvb/", 9) == 0; }

int OpenFake(const char* path) {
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
  // A real descriptor keeps the number unique and closable.
  const int fd = ::eventfd(0, EFD_CLOEXEC);
  if (fd < 0) return -1;
  // The descriptor number is the key by which the other wrappers tell fake devices from everything
  // else.
  s.handles[fd] = Handle{kind, adapter};
  return fd;
}

// A property not set since the last DTV_CLEAR reads as 0.
unsigned Prop(const Adapter& a, unsigned command) {
  const auto it = a.properties.find(command);
  return it == a.properties.end() ? 0 : it->second;
}

// The first entry is also what DTV_DELIVERY_SYSTEM answers before a system is set. Any unknown
// name counts as satellite.
std::vector<unsigned> Systems(const State& s) {
  if (s.system == "dvbc") return {SYS_DVBC_ANNEX_A};
  if (s.system == "dvbt") return {SYS_DVBT, SYS_DVBT2};
  if (s.system == "atsc") return {SYS_ATSC};
  return {SYS_DVBS, SYS_DVBS2};
}

void FillInfo(const State& s, dvb_frontend_info* info) {
  *info = dvb_frontend_info{};
  info->caps = static_cast<fe_caps>(FE_CAN_INVERSION_AUTO | FE_CAN_FEC_AUTO | FE_CAN_QAM_AUTO);
  if (s.system == "dvbc") {
    std::snprintf(info->name, sizeof info->name, "Fake DVB-C frontend");
    info->type = FE_QAM, info->frequency_min = 47000000, info->frequency_max = 862000000;
    info->symbol_rate_min = 870000, info->symbol_rate_max = 7000000;
  } else if (s.system == "dvbt") {
    std::snprintf(info->name, sizeof info->name, "Fake DVB-T/T2 frontend");
    info->type = FE_OFDM, info->frequency_min = 47000000, info->frequency_max = 862000000;
  } else if (s.system == "atsc") {
    std::snprintf(info->name, sizeof info->name, "Fake ATSC frontend");
    info->type = FE_ATSC, info->frequency_min = 54000000, info->frequency_max = 858000000;
  } else {
    std::snprintf(info->name, sizeof info->name, "Fake DVB-S/S2 frontend");
    // Satellite frontends give frequencies in kHz and the others in Hz, so 950000 here is 950 MHz
    // while 47000000 above is 47 MHz.
    info->type = FE_QPSK, info->frequency_min = 950000, info->frequency_max = 2150000;
    info->symbol_rate_min = 1000000, info->symbol_rate_max = 45000000;
    info->caps = static_cast<fe_caps>(info->caps | FE_CAN_QPSK | FE_CAN_2G_MODULATION);
  }
}

// The decibel scale is signed and counts thousandths, so -45000 is -45 dBm and 13200 is 13.2 dB.
// Counters use the unsigned member of the same union.
void FillStat(dtv_property* p, fecap_scale_params scale, long long value, bool isSigned) {
  p->u.st.len = 1;
  p->u.st.stat[0].scale = scale;
  if (isSigned)
    p->u.st.stat[0].svalue = value;
  else
    p->u.st.stat[0].uvalue = static_cast<unsigned long long>(value);
}

int GetProperties(State& s, Adapter& a, dtv_properties* list) {
  bool counted = false;
  for (unsigned i = 0; i < list->num; ++i) {
    dtv_property* p = &list->props[i];
    p->result = 0;
    // Works as a range test because the DTV_STAT_ commands are numbered consecutively.
    const bool stat = p->cmd >= DTV_STAT_SIGNAL_STRENGTH && p->cmd <= DTV_STAT_TOTAL_BLOCK_COUNT;
    // Without a lock, statistics are marked unavailable and the counters stand still.
    if (stat && !a.locked) {
      p->u.st.len = 1;
      p->u.st.stat[0].scale = FE_SCALE_NOT_AVAILABLE;
      continue;
    }
    // Grown once per request, not per property, so error and total counts asked for together
    // belong to the same interval: 500 errors in 1000000 bits before correction, 2 in 1000000
    // after.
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
      case DTV_DELIVERY_SYSTEM: {
        const unsigned current = Prop(a, DTV_DELIVERY_SYSTEM);
        p->u.data = current != 0 ? current : Systems(s).front();
        break;
      }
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

int SetProperties(State& s, Adapter& a, const dtv_properties* list) {
  // The list is applied in order, so DTV_TUNE sees the properties set before it, in this call or
  // an earlier one, and not those that follow it.
  for (unsigned i = 0; i < list->num; ++i) {
    const dtv_property* p = &list->props[i];
    if (p->cmd == DTV_CLEAR) {
      a.properties.clear();
      continue;
    }
    if (p->cmd == DTV_TUNE) {
      const unsigned frequency = Prop(a, DTV_FREQUENCY);
      // The match is exact, with no tolerance: 2028000 locks and 2028001 does not. The lock is
      // there at once, and its time is the zero point for the stream's pacing.
      a.locked = s.lockFrequencies.count(frequency) != 0;
      a.lockedAt = Clock::now();
      a.position = 0;
      a.overflowDone = false;
      a.overflowPending = false;
      char line[256];
      std::snprintf(line, sizeof line, "tune system=%u frequency=%u symbol_rate=%u fec=%u modulation=%u bandwidth=%u %s",
                    Prop(a, DTV_DELIVERY_SYSTEM), frequency, Prop(a, DTV_SYMBOL_RATE), Prop(a, DTV_INNER_FEC),
                    Prop(a, DTV_MODULATION), Prop(a, DTV_BANDWIDTH_HZ), a.locked ? "locked" : "no lock");
      Log(s, line);
      continue;
    }
    // Voltage and tone are logged in the same words here and in the ioctls of FrontendIoctl, so a
    // test's expected log does not depend on which route the driver takes.
    if (p->cmd == DTV_VOLTAGE) Log(s, p->u.data == SEC_VOLTAGE_18 ? "voltage 18" : p->u.data == SEC_VOLTAGE_13 ? "voltage 13" : "voltage off");
    if (p->cmd == DTV_TONE) Log(s, p->u.data == SEC_TONE_ON ? "tone on" : "tone off");
    a.properties[p->cmd] = p->u.data;
  }
  return 0;
}

int FrontendIoctl(State& s, Adapter& a, unsigned long request, void* arg) {
  switch (request) {
    case FE_GET_INFO: FillInfo(s, static_cast<dvb_frontend_info*>(arg)); return 0;
    case FE_GET_PROPERTY: return GetProperties(s, a, static_cast<dtv_properties*>(arg));
    case FE_SET_PROPERTY: return SetProperties(s, a, static_cast<dtv_properties*>(arg));
    case FE_READ_STATUS:
      *static_cast<fe_status_t*>(arg) = static_cast<fe_status_t>(
          a.locked ? FE_HAS_SIGNAL | FE_HAS_CARRIER | FE_HAS_VITERBI | FE_HAS_SYNC | FE_HAS_LOCK : 0);
      return 0;
    case FE_SET_VOLTAGE: {
      // For this request, the tone and the burst, the argument is the value itself and not an
      // address, so it must not be dereferenced.
      const auto v = reinterpret_cast<uintptr_t>(arg);
      Log(s, v == SEC_VOLTAGE_18 ? "voltage 18" : v == SEC_VOLTAGE_13 ? "voltage 13" : "voltage off");
      return 0;
    }
    case FE_SET_TONE: Log(s, reinterpret_cast<uintptr_t>(arg) == SEC_TONE_ON ? "tone on" : "tone off"); return 0;
    case FE_DISEQC_SEND_BURST: Log(s, reinterpret_cast<uintptr_t>(arg) == SEC_MINI_B ? "burst B" : "burst A"); return 0;
    case FE_ENABLE_HIGH_LNB_VOLTAGE: return 0;
    case FE_DISEQC_SEND_MASTER_CMD: {
      const auto* cmd = static_cast<const dvb_diseqc_master_cmd*>(arg);
      // The kernel structure holds six message bytes; the check keeps the loop below inside them.
      if (cmd->msg_len < 3 || cmd->msg_len > 6) {
        errno = EINVAL;
        return -1;
      }
      std::string line = "diseqc";
      for (unsigned i = 0; i < cmd->msg_len; ++i) {
        // Room for a space, two hex digits and the terminating null.
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02x", cmd->msg[i]);
        line += byte;
      }
      Log(s, line);
      return 0;
    }
    case FE_READ_SIGNAL_STRENGTH: *static_cast<uint16_t*>(arg) = a.locked ? 50000 : 0; return 0;
    case FE_READ_SNR: *static_cast<uint16_t*>(arg) = a.locked ? 132 : 0; return 0;
    case FE_READ_BER: *static_cast<uint32_t*>(arg) = 0; return 0;
    case FE_READ_UNCORRECTED_BLOCKS: *static_cast<uint32_t*>(arg) = 0; return 0;
    case FE_GET_EVENT: errno = EWOULDBLOCK; return -1;
    default:
      // Logged so that a request the fake does not know shows up in the test's log instead of just
      // failing in the driver.
      Log(s, "unhandled frontend ioctl " + std::to_string(request));
      errno = ENOTTY;
      return -1;
  }
}

int DemuxIoctl(State& s, Handle& h, unsigned long request, void* arg) {
  switch (request) {
    case DMX_SET_PES_FILTER: {
      const auto* params = static_cast<const dmx_pes_filter_params*>(arg);
      // 0x2000 is one above the highest 13-bit PID, 0x1FFF, and selects the whole stream.
      // DMX_OUT_TS_TAP is the output that feeds the DVR device, the one place this fake delivers
      // packets.
      if (params->pid > 0x2000 || params->output != DMX_OUT_TS_TAP) {
        errno = EINVAL;
        return -1;
      }
      // A demux descriptor holds one filter, so setting it again replaces the PID and the started
      // state.
      h.pid = params->pid;
      h.started = (params->flags & DMX_IMMEDIATE_START) != 0;
      Log(s, "filter pid=" + std::to_string(h.pid) + (h.started ? " start" : ""));
      return 0;
    }
    case DMX_START: h.started = h.pid >= 0; return 0;
    case DMX_STOP: h.started = false; return 0;
    case DMX_SET_BUFFER_SIZE: return 0;
    default:
      Log(s, "unhandled demux ioctl " + std::to_string(request));
      errno = ENOTTY;
      return -1;
  }
}

// Filters live in the demux handles, so closing the descriptor ends its filter. Two filters on the
// same PID still deliver a packet once, because the first match decides.
bool Filtered(const State& s, int adapter, unsigned pid) {
  for (const auto& [fd, h] : s.handles)
    if (h.kind == Kind::kDemux && h.adapter == adapter && h.started && (h.pid == 0x2000 || static_cast<unsigned>(h.pid) == pid))
      return true;
  return false;
}

// How many packets the broadcast has sent since the lock. At 2000000 bit/s and 1504 bits a packet,
// 1329 are due after one second. The cap at the file's packet count means that the stream plays
// once and does not loop.
size_t DuePackets(const State& s, const Adapter& a) {
  if (!a.locked) return 0;
  const double seconds = std::chrono::duration<double>(Clock::now() - a.lockedAt).count();
  return std::min(s.stream.size() / kPacket, static_cast<size_t>(seconds * s.bitrate / (kPacket * 8)));
}

// Descriptors stay open and registered; their ioctls and DVR reads fail with ENODEV until they are
// closed.
void RemoveAll(State& s) {
  for (Adapter& a : s.adapters) a.removed = true;
  Log(s, "removed");
}

// Copies due packets that pass the filters and reports an error only when there are none to
// return. A removal or overflow met after some packets were copied therefore reaches the caller on
// a later read, behind the data that preceded it.
ssize_t ReadDvr(State& s, Adapter& a, int adapter, unsigned char* out, size_t room) {
  if (a.removed) {
    errno = ENODEV;
    return -1;
  }
  size_t written = 0;
  const size_t due = DuePackets(s, a);
  while (a.position < due && written + kPacket <= room && !a.overflowPending) {
    // At or beyond, not equal: an overflow can jump over the removal point. From 1500 with 16
    // dropped, the position goes to 1516 and passes a removal at 1510.
    if (a.position >= s.removeAt) {
      RemoveAll(s);
      break;
    }
    if (a.position >= s.overflowAt && !a.overflowDone) {
      a.overflowDone = true;
      a.overflowPending = true;
      // The dropped packets are skipped for good, as if overwritten in the kernel's buffer.
      a.position += s.overflowDrop;
      break;
    }
    const unsigned char* packet = &s.stream[a.position * kPacket];
    ++a.position;
    // The position has already moved on, so packets nobody filters are gone, as in a live
    // broadcast; a filter started later does not get them.
    if (!Filtered(s, adapter, ((packet[1] & 0x1Fu) << 8) | packet[2])) continue;
    std::memcpy(out + written, packet, kPacket);
    written += kPacket;
  }
  if (written > 0) return static_cast<ssize_t>(written);
  if (a.removed) {
    errno = ENODEV;
    return -1;
  }
  if (a.overflowPending) {
    a.overflowPending = false;
    errno = EOVERFLOW;
    return -1;
  }
  // The read does not wait, whatever the descriptor's flags. This is also the answer when no due
  // packet passed the filters, when the file has ended and when the buffer is smaller than one
  // packet.
  errno = EAGAIN;
  return -1;
}

short Readiness(State& s, const Handle& h) {
  if (static_cast<size_t>(h.adapter) >= s.adapters.size()) return POLLERR | POLLHUP;
  Adapter& a = s.adapters[h.adapter];
  if (a.removed) return POLLERR | POLLHUP;
  if (h.kind != Kind::kDvr) return 0;
  // Due packets count before filtering, so a reader can be woken by POLLIN and still get EAGAIN.
  return (a.overflowPending || DuePackets(s, a) > a.position || a.position >= s.removeAt) ? POLLIN : 0;
}

}  // namespace

extern "C" {

// Reads the environment again and forgets every adapter's state.
__attribute__((visibility("default"))) void fakedvb_configure() {
  std::lock_guard lock(S().mutex);
  // Descriptors that are already open attach by index to the new adapters and keep their filters.
  ConfigureLocked(S());
}

// Every adapter goes away now, as a card pulled out mid-stream.
__attribute__((visibility("default"))) void fakedvb_remove() {
  std::lock_guard lock(S().mutex);
  // Goes through Configured so that the adapters exist, and can be removed, even before the first
  // open.
  RemoveAll(Configured());
}

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  // The caller passes a mode just with these flags; reading the argument without them would be
  // undefined.
  if ((flags & O_CREAT) != 0 || (flags & __O_TMPFILE) == __O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (IsDvbPath(path)) return OpenFake(path);
  return C().open(path, flags, mode);
}

// Programs built for 64-bit file offsets call this name in place of open, so both have to be
// covered.
__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & __O_TMPFILE) == __O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (IsDvbPath(path)) return OpenFake(path);
  return C().open64(path, flags, mode);
}

// Builds with fortified headers can turn an open without a mode into this call. If it were not
// wrapped, such a program would bypass the fake.
__attribute__((visibility("default"))) int __open_2(const char* path, int flags) {
  if (IsDvbPath(path)) return OpenFake(path);
  return C().open2(path, flags);
}

__attribute__((visibility("default"))) int __open64_2(const char* path, int flags) {
  if (IsDvbPath(path)) return OpenFake(path);
  return C().open64_2(path, flags);
}

__attribute__((visibility("default"))) int close(int fd) {
  {
    std::lock_guard lock(S().mutex);
    State& s = S();
    const auto it = s.handles.find(fd);
    if (it != s.handles.end()) {
      if (it->second.kind == Kind::kDemux && it->second.pid >= 0) Log(s, "filter pid=" + std::to_string(it->second.pid) + " closed");
      // Erased before the real close below. Once the number is free, another thread may be given
      // it, and its file would be taken for a DVB device.
      s.handles.erase(it);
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
    // The lock ends with this block, before the C library is called, so a slow call on an ordinary
    // descriptor does not hold up the fake devices.
    const auto it = s.handles.find(fd);
    if (it != s.handles.end()) {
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
      if (h.kind == Kind::kFrontend) return FrontendIoctl(s, a, request, arg);
      if (h.kind == Kind::kDemux) return DemuxIoctl(s, h, request, arg);
      if (request == DMX_SET_BUFFER_SIZE) return 0;
      errno = ENOTTY;
      return -1;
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
      if (it->second.kind != Kind::kDvr || static_cast<size_t>(it->second.adapter) >= s.adapters.size()) {
        // Only the DVR device can be read; the frontend and the demux answer EINVAL.
        errno = it->second.kind != Kind::kDvr ? EINVAL : ENODEV;
        return -1;
      }
      return ReadDvr(s, s.adapters[it->second.adapter], it->second.adapter, static_cast<unsigned char*>(buffer), size);
    }
  }
  return C().read(fd, buffer, size);
}

// Nothing signals the eventfd behind a fake device, so the kernel cannot wait for it. When a fake
// descriptor is in the set, readiness is computed again every 2 ms until something is ready or the
// time is up.
__attribute__((visibility("default"))) int poll(pollfd* fds, nfds_t count, int timeoutMs) {
  bool anyFake = false;
  {
    std::lock_guard lock(S().mutex);
    for (nfds_t i = 0; i < count && !anyFake; ++i) anyFake = S().handles.count(fds[i].fd) != 0;
  }
  if (!anyFake) return C().poll(fds, count, timeoutMs);
  // A negative timeout means no limit; 1000000000 ms, about eleven and a half days, takes its
  // place.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 1000000000 : timeoutMs);
  for (;;) {
    int ready = 0;
    std::vector<pollfd> real;
    std::vector<nfds_t> realIndex;
    {
      std::lock_guard lock(S().mutex);
      State& s = S();
      for (nfds_t i = 0; i < count; ++i) {
        const auto it = s.handles.find(fds[i].fd);
        if (it == s.handles.end()) {
          real.push_back(fds[i]);
          realIndex.push_back(i);
          continue;
        }
        const short state = Readiness(s, it->second);
        // Errors and hang-ups are reported even if the caller did not ask for them, as poll does
        // for real files.
        fds[i].revents = static_cast<short>(state & (fds[i].events | POLLERR | POLLHUP));
        if (fds[i].revents != 0) ++ready;
      }
    }
    if (!real.empty()) {
      // Timeout 0, because waiting here would delay noticing a fake device that becomes ready.
      const int r = C().poll(real.data(), real.size(), 0);
      if (r < 0) return r;
      for (size_t k = 0; k < real.size(); ++k) {
        // Puts the results back in the caller's places. With a fake device first and a pipe
        // second, real[0] belongs to fds[1].
        fds[realIndex[k]].revents = real[k].revents;
        if (real[k].revents != 0) ++ready;
      }
    }
    // Tested after a full pass, so a timeout of 0 still looks at every descriptor once.
    if (ready > 0 || Clock::now() >= deadline) return ready;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // extern "C"
