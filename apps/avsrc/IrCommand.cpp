/*
 * Prints the remote-control codes the selected adapter receives, one per line, until the run's
 * deadline object ends the wait. Each round drains the filter, flushes the output and then waits.
 * Hearing no code at all is noted on standard error but still counts as success.
 */
#include <cstdio>

#include "apps/avsrc/CSourceFilter.h"
#include "apps/avsrc/CRunDeadline.h"
#include "apps/avsrc/Commands.h"

namespace avsrc {

namespace {
constexpr DWORD kPollMs = 100;
constexpr LONG kRoom = 64;
constexpr LONG kFilterBatch = 4;  // the most codes one call hands out
}  // namespace

int RunIr(const CommandLine& c) {
  CSourceFilter filter;
  if (StepResult r = filter.Create(); r.Failed()) return ReportFailure(r);
  if (StepResult r = filter.SelectAdapter(c.adapter); r.Failed()) return ReportFailure(r);
  IVexlorMPEG2AVCtrl3* ir = nullptr;
  const HRESULT asked = filter.Filter()->QueryInterface(IID_IVexlorMPEG2AVCtrl3, reinterpret_cast<void**>(&ir));
  if (FAILED(asked) || ir == nullptr) return ReportFailure("asking the filter for its remote-control receiver", asked);
  ComRef<IVexlorMPEG2AVCtrl3> holder;
  holder.Attach(ir);

  CRunDeadline run(c.durationSeconds);
  unsigned long long shown = 0;
  for (;;) {
    // The filter hands out a few codes a call: read on while calls come back full.
    LONG count = 0;
    // Calls that return 4, 4 and 1 codes make three reads before the next wait.
    do {
      WORD codes[kRoom] = {};
      count = kRoom;
      const HRESULT hr = ir->GetIrData(codes, &count);
      if (FAILED(hr)) return ReportFailure("reading the remote-control codes", hr);
      // A count outside the array is treated as none, which also ends this round.
      if (count < 0 || count > kRoom) count = 0;
      for (LONG i = 0; i < count; ++i) std::printf("0x%04X\n", codes[i]);
      shown += static_cast<unsigned long long>(count);
    } while (count >= kFilterBatch);
    // Flushed each round so that a reader on a pipe sees codes promptly.
    std::fflush(stdout);
    if (!run.Wait(kPollMs)) break;
  }
  if (shown == 0) std::fprintf(stderr, "avsrc: no remote-control code arrived\n");
  return 0;
}

}  // namespace avsrc
