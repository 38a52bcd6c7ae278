// The text of a DVB descriptor (a service or provider name) as UTF-8: the
// character table its first bytes select (EN 300 468 Annex A) converted with
// iconv, its control codes dropped (a line break becomes a space), and what
// cannot be converted shown as U+FFFD. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace avsrc {

std::string DvbTextToUtf8(const uint8_t* text, size_t length);

}  // namespace avsrc
