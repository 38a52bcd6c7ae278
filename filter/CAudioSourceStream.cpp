/*
 * Routes packets of the audio PID into the audio source's queue; wPid is read per packet, so a
 * change counts from the next one.
 */
#include "filter/CAudioSourceStream.h"

#include "filter/CAVSrcFilter.h"

CAudioSourceStream::CAudioSourceStream(HRESULT* phr, CAVSrcFilter* filter, LPCWSTR pinName)
    : CAVSrcStream(phr, filter, pinName, kNuboStreamAudio, 0) {}

STDMETHODIMP CAudioSourceStream::ParsePacket(WORD pid, const BYTE* packet) {
  if (pid != wPid.load()) return S_FALSE;
  ParseTsPacket(packet, &filter_->AudioSource().avQueue);
  return S_OK;
}
