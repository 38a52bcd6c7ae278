// The store's file format: a line-oriented, human-readable text. A header line,
// "[ROOT\key\...]" lines, one "name=type:data" line per value, and a closing
// "end" line, so that a truncated file is told from a whole one. Strings and
// names are byte-exact (\0, \xHH escapes). Stateless, any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry/RegistryTree.h"

namespace platform {

class RegistryTextFormat {
 public:
  static std::string Write(const RegistryTree& tree);
  // Fills tree from text. On failure returns false with "line N: what" in
  // error; tree is then unspecified. Safe for any input.
  static bool Read(std::string_view text, RegistryTree* tree, std::string* error);
};

}  // namespace platform
