// The streaming interfaces between filters: filters and their state, pins,
// enumerators, samples, allocators and the reference clock, with their
// identifiers and records. Declarations only.
#pragma once

#include "platform/com/Unknown.h"
#include "platform/media/MediaResults.h"
#include "platform/media/MediaType.h"

// PIN_INFO, FILTER_INFO and several interfaces name these types in pointers before they are
// defined. IFilterGraph is used only as a pointer here, so it stays an incomplete type in this
// header.
struct IFilterGraph;
struct IPin;
struct IBaseFilter;
struct IMemAllocator;

DEFINE_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
DEFINE_GUID(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
DEFINE_GUID(IID_IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IQualityControl, 0x56A868A5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IAMovieSetup, 0xA3D8CEC0, 0x7E5A, 0x11CF, 0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x20);
// The last two identify classes and serve to create objects, while the IIDs above are what
// QueryInterface takes.
DEFINE_GUID(CLSID_MemoryAllocator, 0x1E651CC0, 0xB199, 0x11D0, 0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45);
DEFINE_GUID(CLSID_SystemClock, 0xE436EB76, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

// QueryPinInfo fills this record. The name is stored inline, so the caller frees no string; 127
// characters and the terminator fit.
struct PIN_INFO {
  IBaseFilter* pFilter;  // holds a reference the caller releases
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
};

struct FILTER_INFO {
  WCHAR achName[MAX_FILTER_NAME];
  // Null while the filter is in no graph, so test it before the release.
  IFilterGraph* pGraph;  // holds a reference the caller releases
};

struct ALLOCATOR_PROPERTIES {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
};

// GetBuffer flags.
#define AM_GBF_PREVFRAMESKIPPED 1
// The flags are single bits and can be combined: 5 asks for AM_GBF_PREVFRAMESKIPPED and
// AM_GBF_NOWAIT together.
#define AM_GBF_NOTASYNCPOINT 2
#define AM_GBF_NOWAIT 4

enum QualityMessageType { Famine = 0, Flood = 1 };

// A downstream filter's report that samples come too late or too early.
struct Quality {
  QualityMessageType Type;
  LONG Proportion;  // 1000 = keep the present rate
  // In 100-ns units: 400000 means 40 ms late, and a negative value means early.
  REFERENCE_TIME Late;
  REFERENCE_TIME TimeStamp;
};

struct IQualityControl : public IUnknown {
  STDMETHOD(Notify)(IBaseFilter* self, Quality quality) PURE;
  STDMETHOD(SetSink)(IQualityControl* sink) PURE;

 protected:
  // Protected, as in the other interfaces here, so that delete through an interface pointer does
  // not compile for clients. A reference is given back with Release.
  ~IQualityControl() = default;
};

// Declaration order fixes the vtable slots, and IMediaFilter and IBaseFilter build on this one.
// Moving or inserting a method shifts the slots after it and breaks callers compiled against the
// old order.
struct IPersist : public IUnknown {
  STDMETHOD(GetClassID)(CLSID* clsid) PURE;

 protected:
  ~IPersist() = default;
};

struct IReferenceClock : public IUnknown {
  // 100-ns units, monotonic.
  STDMETHOD(GetTime)(REFERENCE_TIME* time) PURE;

 protected:
  ~IReferenceClock() = default;
};

struct IMediaFilter : public IPersist {
  STDMETHOD(Stop)() PURE;
  STDMETHOD(Pause)() PURE;
  // start is the clock time at which stream time zero falls. With start 50000000, a sample stamped
  // 400000 is due at 50400000.
  STDMETHOD(Run)(REFERENCE_TIME start) PURE;
  // State changes may finish after Pause or Run has returned; this waits up to the given time for
  // a pending one.
  STDMETHOD(GetState)(DWORD milliseconds, FILTER_STATE* state) PURE;
  // A null clock means no synchronization: samples are then not held back until their time.
  STDMETHOD(SetSyncSource)(IReferenceClock* clock) PURE;
  STDMETHOD(GetSyncSource)(IReferenceClock** clock) PURE;

 protected:
  ~IMediaFilter() = default;
};

struct IEnumPins : public IUnknown {
  // Returns S_OK only when count items were delivered. With two pins left, Next(3) gives two and
  // S_FALSE, so fetched tells how many entries to use. Each pin holds a reference the caller
  // releases.
  STDMETHOD(Next)(ULONG count, IPin** pins, ULONG* fetched) PURE;
  STDMETHOD(Skip)(ULONG count) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumPins** clone) PURE;

 protected:
  ~IEnumPins() = default;
};

struct IEnumMediaTypes : public IUnknown {
  // Each type returned is a CreateMediaType copy the caller frees with DeleteMediaType.
  STDMETHOD(Next)(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) PURE;
  STDMETHOD(Skip)(ULONG count) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumMediaTypes** clone) PURE;

 protected:
  ~IEnumMediaTypes() = default;
};

struct IBaseFilter : public IMediaFilter {
  STDMETHOD(EnumPins)(IEnumPins** pins) PURE;
  // Takes the identifier that IPin::QueryId gives, which need not be the name in PIN_INFO.
  STDMETHOD(FindPin)(LPCWSTR id, IPin** pin) PURE;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* info) PURE;
  // A null graph tells the filter it is leaving. The filter keeps graph without a reference, since
  // the graph holds references to its filters and a cycle would keep both alive.
  STDMETHOD(JoinFilterGraph)(IFilterGraph* graph, LPCWSTR name) PURE;
  STDMETHOD(QueryVendorInfo)(LPWSTR* vendorInfo) PURE;

 protected:
  ~IBaseFilter() = default;
};

struct IPin : public IUnknown {
  // Called on the pin that starts the connection, which then offers a type through
  // ReceiveConnection on the other pin. A null or partial mt leaves the choice of type to the
  // pins.
  STDMETHOD(Connect)(IPin* receivePin, const AM_MEDIA_TYPE* mt) PURE;
  STDMETHOD(ReceiveConnection)(IPin* connector, const AM_MEDIA_TYPE* mt) PURE;
  // Ends this pin's side only, so both pins of a connection need the call.
  STDMETHOD(Disconnect)() PURE;
  STDMETHOD(ConnectedTo)(IPin** pin) PURE;
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* mt) PURE;
  STDMETHOD(QueryPinInfo)(PIN_INFO* info) PURE;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* direction) PURE;
  STDMETHOD(QueryId)(LPWSTR* id) PURE;
  // A refusal is S_FALSE, which SUCCEEDED accepts; compare the result with S_OK.
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* mt) PURE;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** types) PURE;
  STDMETHOD(QueryInternalConnections)(IPin** pins, ULONG* count) PURE;
  STDMETHOD(EndOfStream)() PURE;
  // From here until EndFlush the pin rejects samples, and a blocked Receive is let go so that the
  // streaming thread can stop.
  STDMETHOD(BeginFlush)() PURE;
  STDMETHOD(EndFlush)() PURE;
  STDMETHOD(NewSegment)(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) PURE;

 protected:
  ~IPin() = default;
};

struct IMediaSample : public IUnknown {
  STDMETHOD(GetPointer)(BYTE** buffer) PURE;
  // The capacity of the buffer, whereas GetActualDataLength counts the valid bytes. A 4096-byte
  // buffer with 21 packets of 188 bytes has an actual length of 3948.
  STDMETHOD_(LONG, GetSize)() PURE;
  // VFW_E_SAMPLE_TIME_NOT_SET without times, VFW_S_NO_STOP_TIME with a start only.
  STDMETHOD(GetTime)(REFERENCE_TIME* start, REFERENCE_TIME* stop) PURE;
  // Null start clears the times; null stop sets a start only.
  STDMETHOD(SetTime)(REFERENCE_TIME* start, REFERENCE_TIME* stop) PURE;
  // Answers S_OK for yes and S_FALSE for no, as do IsPreroll and IsDiscontinuity. Both are success
  // codes, so SUCCEEDED cannot tell them apart.
  STDMETHOD(IsSyncPoint)() PURE;
  STDMETHOD(SetSyncPoint)(BOOL sync) PURE;
  STDMETHOD(IsPreroll)() PURE;
  STDMETHOD(SetPreroll)(BOOL preroll) PURE;
  STDMETHOD_(LONG, GetActualDataLength)() PURE;
  STDMETHOD(SetActualDataLength)(LONG length) PURE;
  // S_FALSE and null when the type did not change with this sample.
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** mt) PURE;
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* mt) PURE;
  STDMETHOD(IsDiscontinuity)() PURE;
  STDMETHOD(SetDiscontinuity)(BOOL discontinuity) PURE;
  STDMETHOD(GetMediaTime)(LONGLONG* start, LONGLONG* stop) PURE;
  STDMETHOD(SetMediaTime)(LONGLONG* start, LONGLONG* stop) PURE;

 protected:
  ~IMediaSample() = default;
};

struct IMemAllocator : public IUnknown {
  // Writes what was granted to actual, which may differ from the request.
  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) PURE;
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* props) PURE;
  STDMETHOD(Commit)() PURE;
  // Also wakes threads waiting in GetBuffer, which then fail. Samples still held elsewhere stay
  // usable until they are released.
  STDMETHOD(Decommit)() PURE;
  // Blocks until a sample is free (unless AM_GBF_NOWAIT); fails once decommitted.
  STDMETHOD(GetBuffer)(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) PURE;
  // Meant for the sample's own final Release; users of a sample just release it.
  STDMETHOD(ReleaseBuffer)(IMediaSample* sample) PURE;

 protected:
  ~IMemAllocator() = default;
};

struct IMemInputPin : public IUnknown {
  STDMETHOD(GetAllocator)(IMemAllocator** allocator) PURE;
  // Tells the input pin which allocator was chosen, before samples flow. With readOnly TRUE the
  // receiver must not change the sample data in place.
  STDMETHOD(NotifyAllocator)(IMemAllocator* allocator, BOOL readOnly) PURE;
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* props) PURE;
  // The sample is lent for the length of the call; a receiver that keeps it longer takes its own
  // reference. S_FALSE tells the sender to stop sending.
  STDMETHOD(Receive)(IMediaSample* sample) PURE;
  STDMETHOD(ReceiveMultiple)(IMediaSample** samples, LONG count, LONG* processed) PURE;
  STDMETHOD(ReceiveCanBlock)() PURE;

 protected:
  ~IMemInputPin() = default;
};

struct IAMovieSetup : public IUnknown {
  STDMETHOD(Register)() PURE;
  STDMETHOD(Unregister)() PURE;

 protected:
  ~IAMovieSetup() = default;
};

struct IEnumFilters : public IUnknown {
  STDMETHOD(Next)(ULONG count, IBaseFilter** filters, ULONG* fetched) PURE;
  STDMETHOD(Skip)(ULONG count) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumFilters** clone) PURE;

 protected:
  ~IEnumFilters() = default;
};
