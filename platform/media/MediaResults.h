// Result codes of the media framework and the event codes that filters send
// to the filter graph's event queue. No state.
#pragma once

#include "platform/com/HResult.h"

// Defines result codes and event numbers as plain macros. The top bit separates failure from
// success: 0x8004.... makes FAILED true, while 0x0004.... passes SUCCEEDED, so a caller that must
// notice a VFW_S_ code has to compare with it. The casts are there because a value such as
// 0x80040200 is too large for a signed 32-bit number.
#define VFW_E_INVALIDMEDIATYPE (static_cast<HRESULT>(0x80040200L))
#define VFW_E_NEED_OWNER (static_cast<HRESULT>(0x80040202L))
#define VFW_E_ENUM_OUT_OF_SYNC (static_cast<HRESULT>(0x80040203L))
#define VFW_E_ALREADY_CONNECTED (static_cast<HRESULT>(0x80040204L))
#define VFW_E_NO_TYPES (static_cast<HRESULT>(0x80040206L))
#define VFW_E_NO_ACCEPTABLE_TYPES (static_cast<HRESULT>(0x80040207L))
#define VFW_E_INVALID_DIRECTION (static_cast<HRESULT>(0x80040208L))
#define VFW_E_NOT_CONNECTED (static_cast<HRESULT>(0x80040209L))
#define VFW_E_NO_ALLOCATOR (static_cast<HRESULT>(0x8004020AL))
#define VFW_E_BUFFER_OVERFLOW (static_cast<HRESULT>(0x8004020DL))
#define VFW_E_BADALIGN (static_cast<HRESULT>(0x8004020EL))
#define VFW_E_ALREADY_COMMITTED (static_cast<HRESULT>(0x8004020FL))
#define VFW_E_BUFFERS_OUTSTANDING (static_cast<HRESULT>(0x80040210L))
#define VFW_E_NOT_COMMITTED (static_cast<HRESULT>(0x80040211L))
#define VFW_E_SIZENOTSET (static_cast<HRESULT>(0x80040212L))
#define VFW_E_NO_CLOCK (static_cast<HRESULT>(0x80040213L))
#define VFW_E_NO_SINK (static_cast<HRESULT>(0x80040214L))
#define VFW_E_NOT_FOUND (static_cast<HRESULT>(0x80040216L))
#define VFW_E_CANNOT_CONNECT (static_cast<HRESULT>(0x80040217L))
#define VFW_E_NOT_STOPPED (static_cast<HRESULT>(0x80040224L))
// CSinkFilter returns this for a sample or end of stream that arrives while it is stopped.
#define VFW_E_WRONG_STATE (static_cast<HRESULT>(0x80040227L))
#define VFW_E_TYPE_NOT_ACCEPTED (static_cast<HRESULT>(0x8004022AL))
#define VFW_E_SAMPLE_REJECTED_EOS (static_cast<HRESULT>(0x8004022CL))
#define VFW_E_DUPLICATE_NAME (static_cast<HRESULT>(0x8004022DL))
// Differs from VFW_E_DUPLICATE_NAME only in the top bit: the filter was added, but under another
// name.
#define VFW_S_DUPLICATE_NAME (static_cast<HRESULT>(0x0004022DL))
#define VFW_E_TIMEOUT (static_cast<HRESULT>(0x8004022EL))
#define VFW_S_STATE_INTERMEDIATE (static_cast<HRESULT>(0x00040237L))
#define VFW_E_SAMPLE_TIME_NOT_SET (static_cast<HRESULT>(0x80040249L))
#define VFW_E_MEDIA_TIME_NOT_SET (static_cast<HRESULT>(0x80040251L))
#define VFW_E_NOT_IN_GRAPH (static_cast<HRESULT>(0x8004025FL))
// Ends a walk over a pin's media types. A loop that tests only FAILED would run past it, since it
// is a success code.
#define VFW_S_NO_MORE_ITEMS (static_cast<HRESULT>(0x00040103L))
#define VFW_E_RUNTIME_ERROR (static_cast<HRESULT>(0x8004020BL))
#define VFW_S_CANT_CUE (static_cast<HRESULT>(0x00040268L))
#define VFW_S_NO_STOP_TIME (static_cast<HRESULT>(0x00040270L))

// Event codes (IMediaEventSink::Notify, IMediaEvent::GetEvent).
#define EC_COMPLETE 0x01
#define EC_USERABORT 0x02
// CSourceStream sends this after end of stream, with the FillBuffer result as first parameter.
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_REPAINT 0x05
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_ERROR_STILLPLAYING 0x08
#define EC_VIDEO_SIZE_CHANGED 0x0A
#define EC_SHUTTING_DOWN 0x0C
#define EC_CLOCK_CHANGED 0x0D
#define EC_PAUSED 0x0E
// Applications may define their own events from this value up; lower numbers belong to the system.
#define EC_USER 0x8000
