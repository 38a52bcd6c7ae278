/*
 * Routes packets of the video PID into the video source's queue, from which the worker's
 * FillPesSample takes them; other PIDs get S_FALSE.
 */
#include "filter/CVideoSourceStream.h"

#include "filter/CAVSrcFilter.h"

CVideoSourceStream::CVideoSourceStream(HRESULT* phr, CAVSrcFilter* filter, LPCWSTR pinName)
    : CAVSrcStream(phr, filter, pinName, kNuboStreamVideo, 0) {}

STDMETHODIMP CVideoSourceStream::ParsePacket(WORD pid, const BYTE* packet) {
  if (pid != wPid.load()) return S_FALSE;
  ParseTsPacket(packet, &filter_->VideoSource().avQueue);
  return S_OK;
}
