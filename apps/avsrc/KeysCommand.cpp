/*
 * Changes the filter's keys and then lists the loaded ones by slot, not by value. Deletions come
 * before the new key, so one call can clear the table and load a key into it. The first failing
 * step ends the command with its failure line, so the list appears only after every requested
 * change went through.
 */
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

#include "apps/avsrc/CSourceFilter.h"
#include "apps/avsrc/Commands.h"
#include "apps/avsrc/DebugTrace.h"
#include "apps/avsrc/FilterPins.h"

namespace avsrc {

namespace {

constexpr size_t kKeyBytes = 8;
constexpr LONG kListRoom = 9;  // eight PID keys and the adapter-wide one

// Type 5 belongs to no single PID, so the pid is ignored for it; the others read like "key type 1
// for PID 0x0100".
std::string SlotName(LONG type, ULONG pid) {
  if (type == 5) return "the adapter-wide key";
  return "key type " + std::to_string(type) + " for PID " + FormatPid(pid);
}

// The key as 8 raw bytes, or as 16 hex digits with white space around them.
StepResult ReadKey(const std::string& file, std::string* key) {
  const std::string source = file == "-" ? "standard input" : file;
  const std::string what = "reading the key from " + source;
  // A dash reads standard input, which is left open below because this function did not open it.
  std::FILE* in = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
  if (in == nullptr) return StepResult::Check(ResultFromErrno(errno), what);
  std::string text;
  char buffer[64];
  // Reading stops once more than 64 bytes are held, so at most two full buffers, 128 bytes, are
  // kept of a long input.
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0 && text.size() <= 64) text.append(buffer, n);
  if (in != stdin) std::fclose(in);
  // Exactly 8 bytes are taken as the raw key before any look at white space: eight hex digits
  // alone are a raw key, and a raw key may contain blanks.
  if (text.size() == kKeyBytes) {
    *key = text;
    return StepResult::Ok();
  }
  std::string digits;
  for (char ch : text)
    if (!std::isspace(static_cast<unsigned char>(ch))) digits += ch;
  bool hex = digits.size() == 2 * kKeyBytes;
  for (char ch : digits) hex = hex && std::isxdigit(static_cast<unsigned char>(ch));
  if (!hex)
    return StepResult::Finding(what, "a key is 8 bytes, or 16 hexadecimal digits; " + source + " holds " +
                                         std::to_string(text.size()) + " bytes");
  key->clear();
  // Two digits make one byte, so "1f" becomes 0x1F; after the digit check above, stoul gets
  // nothing it would throw on.
  for (size_t i = 0; i < kKeyBytes; ++i) key->push_back(static_cast<char>(std::stoul(digits.substr(2 * i, 2), nullptr, 16)));
  return StepResult::Ok();
}

// The first and the last byte only: enough to tell keys apart, too little to use one.
std::string KeyHint(const std::string& key) {
  // The key must not be empty; ReadKey delivers 8 bytes. One that starts with A1 and ends with 0F
  // shows as a1...0f.
  char text[32];
  std::snprintf(text, sizeof text, "%02x...%02x", static_cast<unsigned char>(key.front()),
                static_cast<unsigned char>(key.back()));
  return text;
}

}  // namespace

int RunKeys(const CommandLine& c) {
  CSourceFilter filter;
  if (StepResult r = filter.Create(); r.Failed()) return ReportFailure(r);
  if (StepResult r = filter.SelectAdapter(c.adapter); r.Failed()) return ReportFailure(r);
  IVexlorMPEG2DataCtrl6* data = filter.Data();

  if (c.deleteAllKeys) {
    const HRESULT hr = data->DeleteAllKeys();
    TraceCall("DeleteAllKeys", hr);
    if (FAILED(hr)) return ReportFailure("deleting every key", hr);
  }
  if (c.deleteKey) {
    const HRESULT hr = data->DeleteKey(c.deleteKey->type, static_cast<LONG>(c.deleteKey->pid));
    TraceCall("DeleteKey(" + SlotName(c.deleteKey->type, c.deleteKey->pid) + ")", hr);
    if (FAILED(hr)) return ReportFailure("deleting " + SlotName(c.deleteKey->type, c.deleteKey->pid), hr);
  }
  if (c.setKey) {
    std::string key;
    if (StepResult r = ReadKey(c.keyFile, &key); r.Failed()) return ReportFailure(r);
    const HRESULT hr = data->SetKey(c.setKey->type, static_cast<LONG>(c.setKey->pid),
                                    reinterpret_cast<const BYTE*>(key.data()), static_cast<LONG>(key.size()));
    TraceCall("SetKey(" + SlotName(c.setKey->type, c.setKey->pid) + ")", hr);
    if (FAILED(hr)) return ReportFailure("setting " + SlotName(c.setKey->type, c.setKey->pid), hr);
    std::printf("set %s (%s)\n", SlotName(c.setKey->type, c.setKey->pid).c_str(), KeyHint(key).c_str());
    key.assign(key.size(), '\0');
  }

  // count carries the room in and the number of keys out; the loop stays within the arrays even if
  // more are reported.
  LONG count = kListRoom;
  LONG types[kListRoom] = {};
  LONG pids[kListRoom] = {};
  const HRESULT hr = data->GetKeyList(&count, types, pids);
  if (FAILED(hr)) return ReportFailure("listing the keys", hr);
  if (count == 0) std::printf("no key loaded\n");
  for (LONG i = 0; i < count && i < kListRoom; ++i)
    std::printf("%s\n", SlotName(types[i], static_cast<ULONG>(pids[i])).c_str());
  return 0;
}

}  // namespace avsrc
