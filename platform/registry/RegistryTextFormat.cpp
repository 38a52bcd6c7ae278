/*
 * Turns a RegistryTree into text and back. Write walks both roots recursively, emitting bracketed
 * key lines with one line per value beneath them. Read splits the text at newlines and keeps a
 * current key: a key line sets it through ReadKeyLine, and value lines add to it through
 * ReadValueLine, which parses with LineReader. Escaping on the way out keeps raw newlines out of
 * names and strings and raw backslashes out of key names, so the reader can split first and decode
 * afterwards. The first fault ends the read.
 */
#include "platform/registry/RegistryTextFormat.h"

#include <cstdio>
#include <optional>

namespace platform {
namespace {

constexpr std::string_view kHeader = "vexlor-avsrc-registry 1";
constexpr std::string_view kTrailer = "end";
constexpr std::string_view kUsersName = "HKEY_USERS";
constexpr std::string_view kClassesRootName = "HKEY_CLASSES_ROOT";
// Value types with a form of their own; everything else is hex(N).
constexpr DWORD kTypeSz = 1;
constexpr DWORD kTypeBinary = 3;
constexpr DWORD kTypeDword = 4;

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  // The lead byte gives the length, and min is the smallest code that needs that many bytes, so
  // longer spellings of a small code are refused. 0xC0 and 0xC1 could only begin such spellings.
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  size_t length = 0;
  unsigned int min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, min = 0x80;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, min = 0x800;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, min = 0x10000;
  else return 0;
  if (i + length > s.size()) return 0;
  // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82
  // AC gives 0x2, then 0x82, then 0x20AC, which is not below 0x800, so 3 is returned.
  unsigned int code = lead & (0x3F >> (length - 1));
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void AppendHexByte(std::string& out, unsigned char b) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  out += kDigits[b >> 4];
  out += kDigits[b & 0xF];
}

// Bytes that print as themselves: printable ASCII and valid UTF-8.
// isSpecial picks the printable ones that must be escaped all the same.
template <class Escape, class IsSpecial>
void AppendEscaped(std::string& out, std::string_view bytes, Escape escape, IsSpecial isSpecial) {
  for (size_t i = 0; i < bytes.size();) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x80) {
      size_t length = Utf8SequenceLength(bytes, i);
      if (length != 0) {
        out.append(bytes.substr(i, length));
        i += length;
        continue;
      }
    } else if (c >= 0x20 && c != 0x7F && !isSpecial(c)) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Just this one byte is escaped and the scan resumes at the next, so valid text after a bad
    // byte still prints as itself.
    escape(out, c);
    ++i;
  }
}

void AppendQuoted(std::string& out, std::string_view bytes) {
  out += '"';
  AppendEscaped(
      out, bytes,
      [](std::string& o, unsigned char c) {
        // On reading, \x takes exactly two digits and \0 takes none, so a digit that follows as
        // plain text is not swallowed.
        switch (c) {
          case '\\': o += "\\\\"; break;
          case '"': o += "\\\""; break;
          case 0: o += "\\0"; break;
          case '\n': o += "\\n"; break;
          case '\r': o += "\\r"; break;
          case '\t': o += "\\t"; break;
          default: o += "\\x"; AppendHexByte(o, c);
        }
      },
      [](unsigned char c) { return c == '\\' || c == '"'; });
  out += '"';
}

void AppendKeyName(std::string& out, std::string_view name) {
  // The backslash separates keys in a path and % starts an escape, so the name 50%\a becomes
  // 50%25%5Ca.
  AppendEscaped(
      out, name, [](std::string& o, unsigned char c) { o += '%'; AppendHexByte(o, c); },
      [](unsigned char c) { return c == '%' || c == '\\'; });
}

void AppendValue(std::string& out, const std::string& name, const RegistryValue& value) {
  // '@' stands for the empty name. Other names start with a quote, so no value line can look like
  // a comment, a key line or the end line.
  if (name.empty())
    out += '@';
  else
    AppendQuoted(out, name);
  out += '=';
  const auto& data = value.data;
  if (value.type == kTypeSz) {
    out += "sz:";
    // The length comes from the data, so zero bytes are kept: the two bytes 'A' and 0 become
    // "A\0".
    AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  } else if (value.type == kTypeDword && data.size() == 4) {
    char digits[16];
    // Byte 0 is the lowest, so 78 56 34 12 prints as dword:12345678. The last byte is made
    // unsigned first, as 0x80 or more shifted by 24 would not fit an int.
    std::snprintf(digits, sizeof digits, "dword:%08X",
                  data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<unsigned>(data[3]) << 24));
    out += digits;
  } else {
    // A dword whose size is not 4 bytes also lands here and is written as hex(4), so its odd
    // length survives.
    out += value.type == kTypeBinary ? "hex:" : "hex(" + std::to_string(value.type) + "):";
    out.reserve(out.size() + data.size() * 3);
    for (size_t i = 0; i < data.size(); ++i) {
      if (i != 0) out += ',';
      AppendHexByte(out, data[i]);
    }
  }
  out += '\n';
}

void AppendKey(std::string& out, std::string& path, const RegistryKey& key) {
  // A key shows as its own line when it holds values or nothing at all;
  // otherwise its subkeys' lines imply it.
  if (!key.ValueList().empty() || key.SubkeyMap().empty()) {
    out += '[';
    out += path;
    out += "]\n";
    for (const auto& [name, value] : key.ValueList()) AppendValue(out, name, value);
    out += '\n';
  }
  for (const auto& entry : key.SubkeyMap()) {
    // One path buffer serves the whole recursion. Each subkey's name is appended and cut off
    // again, so siblings start from the parent's path.
    size_t length = path.size();
    path += '\\';
    AppendKeyName(path, entry.second->Name());
    AppendKey(out, path, *entry.second);
    path.resize(length);
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<unsigned char> HexByte(std::string_view s, size_t at) {
  if (at + 2 > s.size()) return std::nullopt;
  int high = HexDigit(s[at]), low = HexDigit(s[at + 1]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<unsigned char>(high * 16 + low);
}

// Reads one line's content; each step consumes from the front and names
// what it found wrong.
class LineReader {
 public:
  explicit LineReader(std::string_view line) : rest_(line) {}

  bool AtEnd() const { return rest_.empty(); }
  const std::string& Error() const { return error_; }

  // Keeps the first error and returns false, so callers can return its result directly.
  bool Fail(std::string what) {
    if (error_.empty()) error_ = std::move(what);
    return false;
  }

  bool Expect(char c) {
    if (rest_.empty() || rest_.front() != c) return Fail(std::string("expected '") + c + "'");
    rest_.remove_prefix(1);
    return true;
  }

  // Sets no error when the prefix is absent, so that alternatives can be tried in turn.
  bool Take(std::string_view prefix) {
    if (rest_.substr(0, prefix.size()) != prefix) return false;
    rest_.remove_prefix(prefix.size());
    return true;
  }

  bool Quoted(std::string* out) {
    if (!Expect('"')) return false;
    while (!rest_.empty()) {
      char c = rest_.front();
      rest_.remove_prefix(1);
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return Fail("control character in a string");
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (rest_.empty()) break;
      char e = rest_.front();
      rest_.remove_prefix(1);
      switch (e) {
        case '\\': *out += '\\'; break;
        case '"': *out += '"'; break;
        case '0': *out += '\0'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'x': {
          auto b = HexByte(rest_, 0);
          if (!b) return Fail("bad \\x escape");
          *out += static_cast<char>(*b);
          rest_.remove_prefix(2);
          break;
        }
        default: return Fail("unknown escape");
      }
    }
    return Fail("unterminated string");
  }

  bool HexBytes(std::vector<BYTE>* out) {
    while (!rest_.empty()) {
      // A comma is wanted once a byte is stored, so out must start empty. "01,02" gives two bytes,
      // an empty rest gives none, and "01," fails for want of a byte.
      if (!out->empty() && !Expect(',')) return false;
      auto b = HexByte(rest_, 0);
      if (!b) return Fail("bad hex byte");
      out->push_back(*b);
      rest_.remove_prefix(2);
    }
    return true;
  }

  bool Dword(std::vector<BYTE>* out) {
    if (rest_.size() != 8) return Fail("a dword wants 8 hex digits");
    // Takes the digit pairs from right to left to store the lowest byte first: "12345678" gives 78
    // 56 34 12. i stops at 0 and does not wrap.
    for (size_t i = 8; i >= 2; i -= 2) {
      auto b = HexByte(rest_, i - 2);
      if (!b) return Fail("bad hex digit");
      out->push_back(*b);
    }
    rest_ = {};
    return true;
  }

  bool TypeNumber(DWORD* type) {
    unsigned long long n = 0;
    size_t digits = 0;
    // Eleven digits cannot overflow n, so the range test below sees the true value.
    while (!rest_.empty() && rest_.front() >= '0' && rest_.front() <= '9' && digits < 11) {
      n = n * 10 + static_cast<unsigned>(rest_.front() - '0');
      rest_.remove_prefix(1);
      ++digits;
    }
    if (digits == 0 || n > 0xFFFFFFFFull) return Fail("bad value type");
    *type = static_cast<DWORD>(n);
    return true;
  }

 private:
  std::string_view rest_;
  std::string error_;
};

bool ReadValueLine(std::string_view line, RegistryKey* key, std::string* error) {
  LineReader reader(line);
  std::string name;
  if (!reader.Take("@") && !reader.Quoted(&name)) return *error = reader.Error(), false;
  RegistryValue value;
  bool ok = reader.Expect('=');
  if (ok && reader.Take("sz:")) {
    value.type = kTypeSz;
    std::string text;
    ok = reader.Quoted(&text);
    value.data.assign(text.begin(), text.end());
  } else if (ok && reader.Take("dword:")) {
    value.type = kTypeDword;
    ok = reader.Dword(&value.data);
  } else if (ok && reader.Take("hex:")) {
    value.type = kTypeBinary;
    ok = reader.HexBytes(&value.data);
  } else if (ok && reader.Take("hex(")) {
    ok = reader.TypeNumber(&value.type) && reader.Expect(')') && reader.Expect(':') && reader.HexBytes(&value.data);
  } else if (ok) {
    ok = reader.Fail("unknown value type");
  }
  if (ok && !reader.AtEnd()) ok = reader.Fail("text after the value");
  // SetValue would silently replace the earlier value. Names match without regard to ASCII case,
  // so "Path" and "path" clash, as do @ and "".
  if (ok && key->FindValue(name) != nullptr) ok = reader.Fail("value stored twice");
  if (!ok) return *error = reader.Error(), false;
  key->SetValue(name, std::move(value));
  return true;
}

RegistryKey* ReadKeyLine(std::string_view line, RegistryTree* tree, std::string* error) {
  // Read has checked both brackets and a length of at least 2. Only the final ']' is dropped, so a
  // name may contain one.
  std::string_view path = line.substr(1, line.size() - 2);
  size_t end = path.find('\\');
  std::string_view rootName = path.substr(0, end);
  RegistryKey* key = nullptr;
  if (rootName == kUsersName)
    key = &tree->Root(RegistryRoot::Users);
  else if (rootName == kClassesRootName)
    key = &tree->Root(RegistryRoot::ClassesRoot);
  else
    return *error = "unknown root key", nullptr;
  size_t depth = 0;
  while (end != std::string_view::npos) {
    path.remove_prefix(end + 1);
    end = path.find('\\');
    std::string_view part = path.substr(0, end);
    if (part.empty()) return *error = "empty key name", nullptr;
    // The root does not count towards the depth. The limit also bounds how deep AppendKey recurses
    // for keys that were read here.
    if (++depth > kMaxRegistryDepth) return *error = "keys nested too deeply", nullptr;
    std::string name;
    for (size_t i = 0; i < part.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(part[i]);
      if (c < 0x20 || c == 0x7F) return *error = "control character in a key name", nullptr;
      if (c != '%') {
        name += static_cast<char>(c);
        continue;
      }
      // Decoding follows the split at backslashes, so %5C yields a backslash inside the name and
      // not a new level.
      auto b = HexByte(part, i + 1);
      if (!b) return *error = "bad % escape in a key name", nullptr;
      name += static_cast<char>(*b);
      i += 2;
    }
    // Add returns a key that is already there, so parents without a line of their own are made
    // here and a repeated key line continues the same key.
    key = &key->Add(name);
  }
  return key;
}

}  // namespace

std::string RegistryTextFormat::Write(const RegistryTree& tree) {
  std::string out(kHeader);
  out +=
      "\n; Registry store of the Vexlor MPEG-2 Source platform layer. Strings are byte-exact:\n"
      "; \\0 is a zero byte, \\xHH any byte; %HH escapes a byte in a key name.\n\n";
  for (RegistryRoot root : {RegistryRoot::Users, RegistryRoot::ClassesRoot}) {
    std::string path(root == RegistryRoot::Users ? kUsersName : kClassesRootName);
    AppendKey(out, path, tree.Root(root));
  }
  out += kTrailer;
  out += '\n';
  return out;
}

bool RegistryTextFormat::Read(std::string_view text, RegistryTree* tree, std::string* error) {
  bool headerSeen = false, trailerSeen = false;
  RegistryKey* key = nullptr;
  size_t lineNumber = 0;
  std::string what;
  while (!text.empty()) {
    ++lineNumber;
    size_t newline = text.find('\n');
    // Each line must end in a newline, even the end line, so a cut within it is noticed.
    if (newline == std::string_view::npos) {
      what = "truncated line";
      break;
    }
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    // Accepts CRLF line ends. No data is lost, as the writer escapes carriage returns in names and
    // strings.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';') continue;
    if (trailerSeen) {
      what = "text after the end line";
      break;
    }
    if (!headerSeen) {
      if (line != kHeader) {
        what = "not a registry store (bad header)";
        break;
      }
      headerSeen = true;
    } else if (line == kTrailer) {
      trailerSeen = true;
    } else if (line.front() == '[') {
      if (line.size() < 2 || line.back() != ']') {
        what = "bad key line";
        break;
      }
      key = ReadKeyLine(line, tree, &what);
      if (key == nullptr) break;
    } else if (key == nullptr) {
      what = "value before any key";
      break;
    } else if (!ReadValueLine(line, key, &what)) {
      break;
    }
  }
  // A missing end line is reported at the line after the last one read.
  if (what.empty() && !trailerSeen) {
    ++lineNumber;
    what = headerSeen ? "truncated: no end line" : "empty file";
  }
  if (what.empty()) return true;
  *error = "line " + std::to_string(lineNumber) + ": " + what;
  return false;
}

}  // namespace platform
