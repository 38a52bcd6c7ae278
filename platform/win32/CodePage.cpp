/*
 * Converts between UTF-8 and UTF-16 through one pipeline for both directions: arguments and flags
 * are checked, then a loop decodes one code point at a time, settles malformed input and encodes
 * the result into a UnitWriter, whose final state Finish turns into the return value. Size queries
 * run the same loop as real conversions, so the size reported matches the units a conversion
 * writes. When the buffer proves too small, the part that fitted has already been written.
 */
#include "platform/win32/CodePage.h"

#include <limits>

#include "platform/win32/WinError.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Lies above U+10FFFF, so no decoded character can equal it, and a genuine U+FFFD in the input is
// not mistaken for an error.
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Counts output units and writes them while they fit. A capacity of 0 only
// counts, whatever the target: that is the size query.
template <class Unit>
class UnitWriter {
 public:
  UnitWriter(Unit* target, int capacity) : target_(capacity > 0 ? target : nullptr), capacity_(capacity) {}
  void Put(Unit unit) {
    // Keeps the count within an int even in a size query, where one UTF-16 unit can need three
    // bytes.
    if (count_ == std::numeric_limits<int>::max()) {
      overflow_ = true;
      return;
    }
    if (target_ != nullptr) {
      if (count_ >= capacity_) {
        overflow_ = true;
        return;
      }
      target_[count_] = unit;
    }
    ++count_;
  }
  bool Overflowed() const { return overflow_; }
  int Count() const { return count_; }

 private:
  Unit* target_;
  int capacity_;
  int count_ = 0;
  bool overflow_ = false;
};

// Decodes one UTF-8 sequence at source[*pos]; on a malformed sequence it
// consumes the longest valid prefix (at least one byte) and returns kInvalid.
char32_t DecodeUtf8(const unsigned char* source, int length, int* pos) {
  // Needs *pos < length. The lead is consumed whatever it is, so the calling loop always advances.
  const unsigned char lead = source[(*pos)++];
  if (lead < 0x80) return lead;
  int trailing;
  unsigned char low = 0x80, high = 0xBF;  // range of the first trailing byte
  char32_t value;
  // C0 and C1 could only start overlong forms of ASCII, so they end in the invalid branch, as do
  // stray trailing bytes and leads above F4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return kInvalid;
  }
  for (int i = 0; i < trailing; ++i) {
    if (*pos >= length) return kInvalid;
    const unsigned char next = source[*pos];
    // The offending byte stays unread because it may start the next character: E2 82 41 gives one
    // kInvalid, then 'A'.
    if (next < low || next > high) return kInvalid;
    value = (value << 6) | (next & 0x3F);
    ++*pos;
    low = 0x80;
    high = 0xBF;
  }
  return value;
}

// Decodes one UTF-16 code point; a lone surrogate consumes one unit and gives kInvalid.
char32_t DecodeUtf16(const WCHAR* source, int length, int* pos) {
  const char32_t unit = source[(*pos)++];
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit >= 0xDC00 || *pos >= length) return kInvalid;
  const char32_t next = source[*pos];
  if (next < 0xDC00 || next > 0xDFFF) return kInvalid;
  ++*pos;
  // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  return 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
}

// Checks the arguments both directions share and resolves a -1 length.
template <class In, class Out>
bool CheckArguments(UINT codePage, const In* source, int* sourceLength, const Out* target, int targetLength) {
  if ((codePage != CP_ACP && codePage != CP_UTF8) || source == nullptr || *sourceLength == 0 || *sourceLength < -1 ||
      targetLength < 0 || (target == nullptr && targetLength != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (*sourceLength == -1) {
    int n = 0;
    while (source[n] != 0) {
      if (n == 0x7FFFFFFE) {  // the count with its terminator would not fit an int
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
      }
      ++n;
    }
    *sourceLength = n + 1;
  }
  return true;
}

bool CheckFlags(DWORD flags, DWORD allowed) {
  if ((flags & ~allowed) == 0) return true;
  SetLastError(ERROR_INVALID_FLAGS);
  return false;
}

// A malformed character fails the call when rejecting, else becomes U+FFFD.
bool AcceptOrReplace(char32_t* c, bool reject) {
  if (*c != kInvalid) return true;
  if (reject) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  *c = kReplacement;
  return true;
}

// A return of 0 can only mean failure: CheckArguments refuses empty input, and each decoded
// character puts at least one unit.
template <class Unit>
int Finish(const UnitWriter<Unit>& writer) {
  if (writer.Overflowed()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return writer.Count();
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceBytes, LPWSTR target, int targetChars) {
  if (!CheckArguments(codePage, source, &sourceBytes, target, targetChars)) return 0;
  // MB_PRECOMPOSED is accepted for CP_ACP alone and has no effect on the conversion.
  if (!CheckFlags(flags, MB_ERR_INVALID_CHARS | (codePage == CP_ACP ? MB_PRECOMPOSED : 0u))) return 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(source);
  UnitWriter<WCHAR> writer(target, targetChars);
  // An overflow ends the loop at once, so malformed input further on is not reached and the error
  // set is the one for a short buffer.
  for (int pos = 0; pos < sourceBytes && !writer.Overflowed();) {
    char32_t c = DecodeUtf8(bytes, sourceBytes, &pos);
    if (!AcceptOrReplace(&c, (flags & MB_ERR_INVALID_CHARS) != 0)) return 0;
    if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give D83D and its low ten bits,
      // 0x200, give DE00.
      writer.Put(static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10)));
      writer.Put(static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      writer.Put(static_cast<WCHAR>(c));
    }
  }
  return Finish(writer);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR source, int sourceChars, LPSTR target, int targetBytes,
                        LPCSTR defaultChar, BOOL* usedDefaultChar) {
  if (!CheckArguments(codePage, source, &sourceChars, target, targetBytes)) return 0;
  if (defaultChar != nullptr || usedDefaultChar != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!CheckFlags(flags, WC_ERR_INVALID_CHARS | (codePage == CP_ACP ? WC_NO_BEST_FIT_CHARS : 0u))) return 0;
  UnitWriter<char> writer(target, targetBytes);
  for (int pos = 0; pos < sourceChars && !writer.Overflowed();) {
    char32_t c = DecodeUtf16(source, sourceChars, &pos);
    if (!AcceptOrReplace(&c, (flags & WC_ERR_INVALID_CHARS) != 0)) return 0;
    // The value picks the sequence length, always the shortest: U+20AC is below 0x10000 and
    // becomes E2 82 AC.
    if (c < 0x80) {
      writer.Put(static_cast<char>(c));
    } else if (c < 0x800) {
      writer.Put(static_cast<char>(0xC0 | (c >> 6)));
      writer.Put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      writer.Put(static_cast<char>(0xE0 | (c >> 12)));
      writer.Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      writer.Put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      writer.Put(static_cast<char>(0xF0 | (c >> 18)));
      writer.Put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      writer.Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      writer.Put(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return Finish(writer);
}
