// Transport streams of many programmes for the table tests, made from the
// bundled mpeg2-mp2.ts: its PAT and PMT are replaced, at each of their
// places, by a PAT and PMTs of the programmes given (generated with
// libdvbpsi); its SDT (naming programme 1) and its video 0x100 and audio
// 0x101 stay as they are.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/WinTypes.h"

namespace avsrc_test {

struct TestStream {
  BYTE type;
  WORD pid;
};

struct TestProgramme {
  WORD number;
  WORD pmtPid;
  WORD pcrPid;
  std::vector<TestStream> streams;
};

// The sample's own programme: number 1, PMT 0x1000, MPEG-2 video 0x100 with
// the PCR and MPEG-1 audio 0x101.
TestProgramme SampleProgramme();

std::string ProgrammeStream(const std::string& sampleFile, const std::vector<TestProgramme>& programmes);

}  // namespace avsrc_test
