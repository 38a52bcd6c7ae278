/*
 * Translates a result code into a short English phrase by searching one constant table from the
 * top. The table is the only data used and is never written, so calls from several threads need no
 * lock. A new code needs just one more row, since the search takes its bounds from the array.
 */
#include "AVSrcResultCodes.h"

#include <iterator>

namespace {
// The text is a string literal, so the pointer stays valid for the life of the program and nobody
// frees it.
struct CodeMeaning {
  HRESULT code;
  const char* meaning;
};

// Row order matters only if two codes share a value: the upper row then answers and the lower one
// is never reached. Numbers inside the texts, such as 39 entries or 16384 bytes, are plain words
// that do not follow the constants they describe, so a changed limit has to be changed here too.
constexpr CodeMeaning kMeanings[] = {
    {S_OK, "success"},
    {S_FALSE, "success (false)"},
    {AVSRC_S_PID_ALREADY_MAPPED, "the PID is already routed to a data pin"},
    {AVSRC_E_TUNER_STATE_READ, "reading the tuner state failed"},
    {AVSRC_E_TUNE_NOT_SENT, "the tuning request was not sent or the driver refused it"},
    {AVSRC_E_TUNE_NO_LOCK, "the tuner did not take the request or did not lock in time"},
    {AVSRC_E_PID_MAP_FULL, "the data pin PID map is full (39 entries)"},
    {AVSRC_E_DISEQC_NO_ADAPTER, "DiSEqC message without an open adapter"},
    {AVSRC_E_MAC_FILTER_MODE, "MAC filter mode other than 62 or 63"},
    {AVSRC_E_ADAPTER_KEY, "the driver refused the adapter-wide key"},
    {AVSRC_E_PID_KEY, "the driver refused a PID key"},
    {AVSRC_E_KEY_LIST, "the driver refused the key list request"},
    {AVSRC_E_PID_KEY_REMOVE, "the driver refused to remove a PID key"},
    {AVSRC_E_REMOVE_ALL_KEYS, "the driver refused to remove all keys"},
    {AVSRC_E_DISEQC_BUSY, "the driver is busy with a DiSEqC message"},
    {AVSRC_E_DISEQC_UNSUPPORTED, "the tuner reports no DiSEqC support"},
    {AVSRC_E_CREATE_PIN, "creating the audio pin or a data pin failed"},
    {AVSRC_E_CREATE_PIN_LIST, "creating the pin list or the video pin failed"},
    {AVSRC_E_START_STREAMING, "the driver refused to start streaming"},
    {AVSRC_E_VIDEO_HEADER, "the video sequence header is unusable"},
    {AVSRC_E_AUDIO_HEADER, "the audio frame header is unusable"},
    {AVSRC_E_PID_MASK, "the driver refused the PID mask"},
    {AVSRC_E_AV_DATA_TIMEOUT, "waiting for audio/video data timed out"},
    {AVSRC_E_OPEN_STREAMS, "the driver refused to open the transport-stream streams"},
    {AVSRC_E_RING_QUEUE, "the driver's ring queue is unavailable"},
    {AVSRC_E_TUNER_CAPABILITIES, "reading the tuner capabilities failed"},
    {AVSRC_E_OPEN_ADAPTER, "opening an adapter failed"},
    {AVSRC_E_NO_AV_DATA, "no audio/video data"},
    {AVSRC_E_NO_VIDEO_DATA, "no video data arrived"},
    {AVSRC_E_NO_AUDIO_DATA, "no audio data arrived"},
    {AVSRC_E_NO_SEQUENCE_HEADER, "no video sequence header in the first 16384 bytes"},
    {AVSRC_E_NO_AUDIO_SYNC, "no MPEG audio frame sync found"},
    {AVSRC_E_AUDIO_BITRATE_INDEX, "MPEG audio bit-rate index 15"},
    {AVSRC_E_AUDIO_LAYER, "MPEG audio layer bits 00"},
    {AVSRC_E_UNKNOWN_STREAM_KIND, "the PID carries no stream of a kind this filter knows"},
    {E_FAIL, "unspecified failure"},
    {E_POINTER, "a required pointer is null"},
    {E_NOTIMPL, "not implemented"},
    {E_NOINTERFACE, "no such interface"},
    {E_INVALIDARG, "an argument is out of range"},
    {E_OUTOFMEMORY, "out of memory"},
    {E_UNEXPECTED, "unexpected failure"},
    {E_ACCESSDENIED, "access denied"},
    {REGDB_E_CLASSNOTREG, "the class is not registered"},
    {CLASS_E_CLASSNOTAVAILABLE, "the module does not serve the class"},
    {CO_E_DLLNOTFOUND, "the module of the class cannot be loaded"},
};
}  // namespace

// Compares the whole value, not just its severity: S_OK and S_FALSE have different texts, and a
// failure without a row is not reported as E_FAIL's "unspecified failure".
const char* AVSrcResultCodeMeaning(HRESULT hr) {
  for (const auto& entry : kMeanings)
    if (entry.code == hr) return entry.meaning;
  // Null means the code has no row, which can happen for success and failure codes alike; a caller
  // has to test for it before printing the result as text.
  return nullptr;
}
