#include "driver/sim/NuboConfigJson.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string_view>

namespace nubo {

namespace {

using nlohmann::json;

// Reads one object's fields, remembering which keys were known, so that a
// misspelt key is reported instead of silently ignored.
class FieldReader {
 public:
  FieldReader(const json& object, std::string where, std::string* error)
      : object_(object), where_(std::move(where)), error_(error) {}

  template <class T>
  bool Number(const char* key, T* value, long long low, long long high) {
    known_.insert(key);
    auto it = object_.find(key);
    if (it == object_.end()) return true;
    if (!it->is_number_integer() || it->get<long long>() < low || it->get<long long>() > high)
      return Fail(std::string(key) + " must be an integer from " + std::to_string(low) + " to " +
                  std::to_string(high));
    *value = static_cast<T>(it->get<long long>());
    return true;
  }

  bool Text(const char* key, std::string* value) {
    known_.insert(key);
    auto it = object_.find(key);
    if (it == object_.end()) return true;
    if (!it->is_string()) return Fail(std::string(key) + " must be a string");
    *value = it->get<std::string>();
    return true;
  }

  const json* Array(const char* key) {
    known_.insert(key);
    auto it = object_.find(key);
    if (it == object_.end() || !it->is_array()) {
      Fail(std::string(key) + " must be an array");
      return nullptr;
    }
    return &*it;
  }

  bool NoUnknownKeys() {
    for (const auto& [key, value] : object_.items())
      if (!known_.count(key)) return Fail("unknown key \"" + key + "\"");
    return true;
  }

  bool Fail(const std::string& message) {
    *error_ = where_ + ": " + message;
    return false;
  }

 private:
  const json& object_;
  std::string where_;
  std::string* error_;
  std::set<std::string, std::less<>> known_;
};

bool ParseMac(const std::string& text, std::array<BYTE, 6>* mac) {
  unsigned b[6];
  char tail;
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
    return false;
  for (int i = 0; i < 6; ++i) (*mac)[i] = static_cast<BYTE>(b[i]);
  return true;
}

bool ParsePacing(const std::string& text, NuboPacing* pacing) {
  if (text == "pcr")
    *pacing = NuboPacing::kPcr;
  else if (text == "bitrate")
    *pacing = NuboPacing::kBitRate;
  else if (text == "unpaced")
    *pacing = NuboPacing::kUnpaced;
  else
    return false;
  return true;
}

bool ParseLoopMark(const std::string& text, NuboLoopMark* mark) {
  if (text == "continuous")
    *mark = NuboLoopMark::kContinuous;
  else if (text == "discontinuity")
    *mark = NuboLoopMark::kDiscontinuity;
  else
    return false;
  return true;
}

constexpr long long kDwordMax = std::numeric_limits<DWORD>::max();

bool ParseTransponder(const json& object, const std::string& where, const std::string& baseDirectory,
                      NuboTransponderConfig* t, std::string* error) {
  if (!object.is_object()) return FieldReader(object, where, error).Fail("must be an object");
  FieldReader f(object, where, error);
  std::string pacing = "pcr", loop = "continuous";
  if (!f.Number("frequencyKHz", &t->dwFrequencyKHz, 1, kDwordMax) || !f.Number("polarity", &t->dwPolarity, 0, kDwordMax) ||
      !f.Number("symbolRate", &t->dwSymbolRate, 0, kDwordMax) || !f.Number("diseqcInput", &t->lDiseqcInput, -1, 3) ||
      !f.Number("modulation", &t->lModulation, -1, std::numeric_limits<LONG>::max()) ||
      !f.Text("stream", &t->stream) || !f.Text("pacing", &pacing) || !f.Number("bitRate", &t->dwBitRate, 1, kDwordMax) ||
      !f.Text("loop", &loop) || !f.NoUnknownKeys())
    return false;
  if (!object.contains("frequencyKHz")) return f.Fail("frequencyKHz is missing");
  if (t->stream.empty()) return f.Fail("stream is missing");
  if (!ParsePacing(pacing, &t->pacing)) return f.Fail("pacing must be \"pcr\", \"bitrate\" or \"unpaced\"");
  if (!ParseLoopMark(loop, &t->loopMark)) return f.Fail("loop must be \"continuous\" or \"discontinuity\"");
  std::error_code ignored;
  if (!baseDirectory.empty() && t->stream.front() != '/' &&
      std::filesystem::exists(std::filesystem::path(baseDirectory) / t->stream, ignored))
    t->stream = (std::filesystem::path(baseDirectory) / t->stream).string();
  return true;
}

// {"atMs": 500, "code": 4660} or {"atMs": 500, "code": "0x1234"}.
bool ParseIrEvent(const json& object, const std::string& where, NuboIrEvent* event, std::string* error) {
  if (!object.is_object()) return FieldReader(object, where, error).Fail("must be an object");
  FieldReader f(object, where, error);
  if (!f.Number("atMs", &event->dwAtMs, 0, kDwordMax)) return false;
  std::string text;
  auto code = object.find("code");
  if (code != object.end() && code->is_string()) {
    if (!f.Text("code", &text)) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value > 0xFFFF)
      return f.Fail("code must be an integer from 0 to 65535, or a string such as \"0x1234\"");
    event->wCode = static_cast<WORD>(value);
  } else if (!f.Number("code", &event->wCode, 0, 0xFFFF)) {
    return false;
  }
  if (code == object.end()) return f.Fail("code is missing");
  return f.NoUnknownKeys();
}

bool ParseAdapter(const json& object, const std::string& where, const std::string& baseDirectory,
                  NuboAdapterConfig* a, std::string* error) {
  if (!object.is_object()) return FieldReader(object, where, error).Fail("must be an object");
  FieldReader f(object, where, error);
  std::string mac;
  if (!f.Text("name", &a->name) || !f.Number("tunerType", &a->lTunerType, -1, 255) ||
      !f.Number("lockTimeMs", &a->dwLockTimeMs, 0, 60000) || !f.Number("acceptDelayMs", &a->dwAcceptDelayMs, 0, 60000) ||
      !f.Number("capabilityFlags", &a->dwCapabilityFlags, 0, kDwordMax) || !f.Text("hwMac", &mac) ||
      !f.Number("ringPackets", &a->dwRingPackets, 2, kNuboMaxRingPackets) ||
      !f.Number("toleranceKHz", &a->dwToleranceKHz, 0, kDwordMax) ||
      !f.Number("initialTransponder", &a->lInitialTransponder, -1, 1 << 16) ||
      !f.Number("caType", &a->dwCaType, 0, kDwordMax) || !f.Number("caValue", &a->dwCaValue, 0, kDwordMax) ||
      !f.Number("macFilterMode", &a->bMacFilterMode, 0, 255))
    return false;
  if (!mac.empty() && !ParseMac(mac, &a->hwMac)) return f.Fail("hwMac must look like 02:4e:42:00:00:01");
  if (!f.Number("irRepeatMs", &a->dwIrRepeatMs, 0, kDwordMax)) return false;
  if (object.contains("irSchedule")) {
    const json* schedule = f.Array("irSchedule");
    if (!schedule) return false;
    for (size_t i = 0; i < schedule->size(); ++i) {
      NuboIrEvent event;
      if (!ParseIrEvent((*schedule)[i], where + ".irSchedule[" + std::to_string(i) + "]", &event, error)) return false;
      a->irSchedule.push_back(event);
    }
  }
  const json* transponders = f.Array("transponders");
  if (!transponders || !f.NoUnknownKeys()) return false;
  a->transponders.clear();
  for (size_t i = 0; i < transponders->size(); ++i) {
    NuboTransponderConfig t;
    if (!ParseTransponder((*transponders)[i], where + ".transponders[" + std::to_string(i) + "]", baseDirectory, &t,
                          error))
      return false;
    a->transponders.push_back(std::move(t));
  }
  if (!object.contains("initialTransponder") && a->transponders.empty()) a->lInitialTransponder = -1;
  if (a->lInitialTransponder >= static_cast<LONG>(a->transponders.size()))
    return f.Fail("initialTransponder names no transponder");
  return true;
}

}  // namespace

bool ParseNuboConfigJson(const std::string& text, const std::string& baseDirectory,
                         std::vector<NuboAdapterConfig>* adapters, std::string* error) {
  const json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) {
    *error = "not valid JSON";
    return false;
  }
  if (!root.is_object()) {
    *error = "the configuration must be an object";
    return false;
  }
  FieldReader f(root, "configuration", error);
  const json* list = f.Array("adapters");
  if (!list || !f.NoUnknownKeys()) return false;
  std::vector<NuboAdapterConfig> parsed;
  for (size_t i = 0; i < list->size(); ++i) {
    NuboAdapterConfig a;
    if (!ParseAdapter((*list)[i], "adapters[" + std::to_string(i) + "]", baseDirectory, &a, error)) return false;
    parsed.push_back(std::move(a));
  }
  *adapters = std::move(parsed);
  return true;
}

bool ReadNuboConfigFile(const std::string& path, std::vector<NuboAdapterConfig>* adapters, std::string* error) {
  std::ifstream file(path);
  if (!file) {
    *error = "cannot be read";
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  // Absolute, so that a bare file name still has a folder to look in.
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::absolute(path, ignored).parent_path();
  return ParseNuboConfigJson(text.str(), folder.string(), adapters, error);
}

std::vector<NuboAdapterConfig> DefaultNuboConfig() {
  NuboAdapterConfig a;
  a.dwCapabilityFlags = kNuboCapDiseqc;
  auto transponder = [](DWORD frequency, DWORD polarity, DWORD symbolRate, LONG input, const char* stream,
                        NuboPacing pacing) {
    NuboTransponderConfig t;
    t.dwFrequencyKHz = frequency;
    t.dwPolarity = polarity;
    t.dwSymbolRate = symbolRate;
    t.lDiseqcInput = input;
    t.stream = stream;
    t.pacing = pacing;
    return t;
  };
  a.transponders = {
      transponder(11778000, 0, 27500, -1, "mpeg2-mp2.ts", NuboPacing::kPcr),
      transponder(11836000, 1, 27500, 0, "mpeg2-ac3.ts", NuboPacing::kPcr),
      transponder(12188000, 0, 27500, 1, "wrap32-mp2.ts", NuboPacing::kPcr),
      transponder(12380000, 1, 22000, 1, "wrap33-mp2.ts", NuboPacing::kPcr),
      transponder(12610000, 0, 22000, -1, "mpeg2-mp2.ts", NuboPacing::kUnpaced),
      transponder(10773000, 0, 27500, -1, "h264-aac.ts", NuboPacing::kPcr),
      transponder(10847000, 0, 27500, -1, "hevc-eac3.ts", NuboPacing::kPcr),
      transponder(11096000, 0, 27500, -1, "h264-mp2-latm.ts", NuboPacing::kPcr),
  };
  return {a};
}

}  // namespace nubo
