// Results forced on the library's entry points by the control API: a given
// code for the next N calls of one function, or for all of them. Its own
// mutex guards the table; any thread may ask.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "platform/win32/WinTypes.h"

namespace nubo {

class CFaultInjector {
 public:
  static bool IsEntryPoint(const std::string& function);

  // count -1: always; 0: clear. False for a name that is no entry point.
  bool Arm(const std::string& function, LONG result, int count);
  // The forced result of this call of `function`, if one is armed.
  bool Take(const char* function, LONG* result);
  void Clear();

 private:
  struct Fault {
    LONG result;
    int remaining;  // -1: always
  };
  std::mutex mutex_;
  std::map<std::string, Fault, std::less<>> faults_;
};

}  // namespace nubo
