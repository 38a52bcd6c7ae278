// The PAT of one programme alone, sent as a datagram of one packet to a
// multicast group beside the group's other PIDs, so that players of the
// group find that programme and no other. Its own socket, with the interface
// and time-to-live of the filter's groups; its own continuity counter.
// Main thread only.
#pragma once

#include <string>

#include "apps/avsrc/FailureLine.h"
#include "platform/win32/WinTypes.h"

namespace avsrc {

class CServicePatSender {
 public:
  CServicePatSender() = default;
  ~CServicePatSender();
  CServicePatSender(const CServicePatSender&) = delete;
  CServicePatSender& operator=(const CServicePatSender&) = delete;

  // interfaceAddress: empty for the default interface.
  StepResult Open(const std::string& group, WORD port, const std::string& interfaceAddress, int ttl, WORD programme,
                  WORD pmtPid);
  // One PAT datagram; a failure says why.
  StepResult Send();

 private:
  int socket_ = -1;
  std::string where_;
  std::string section_;
  BYTE continuity_ = 0;
};

}  // namespace avsrc
