// Test helper: the video and audio samples of a bundled transport stream as
// the source filter's pins deliver them (one PES payload each, start =
// (PTS - base) x 1000 / 9 with the first video DTS as base, audio before
// the base left out), their media types built by the stream format code,
// and the PTS of each sample for checking what the container holds.
#pragma once

#include <string>
#include <vector>

#include "tests/apps/muxsink/ElementarySource.h"

struct SampleStream {
  CMediaType type;
  std::vector<SourceSample> samples;
  std::vector<int64_t> pts;  // 90 kHz, one per sample
};

struct SampleStreams {
  bool loaded = false;
  SampleStream video;
  SampleStream audio;
};

// name: a file of streams/, such as "mpeg2-mp2.ts".
SampleStreams LoadSampleStreams(const std::string& name);
