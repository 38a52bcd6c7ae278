// The sinks behind a numbered-sample source, and the graph's event queue.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/com/ComRef.h"
#include "platform/media/CFileWriterSink.h"
#include "platform/media/CMediaEventQueue.h"
#include "tests/support/CRecordingSink.h"
#include "platform/win32/Handle.h"
#include "tests/platform/media/NumberSource.h"
#include "tests/platform/media/TestGraph.h"

namespace {

// The numbered source, stopping after `samples`, connected to one sink.
template <class Sink>
struct SinkGraph : TestGraph<NumberSource, Sink> {
  // MakeSource and MakeSink are static because they run before the base is constructed, when there
  // is no object yet to call them on. TestGraph wraps both raw pointers in its ComRefs.
  explicit SinkGraph(int samples) : TestGraph<NumberSource, Sink>(MakeSource(samples), MakeSink()) {}
  static NumberSource* MakeSource(int samples) {
    HRESULT hr = S_OK;
    auto* source = new NumberSource(nullptr, &hr);
    // Set before the source joins a graph, so no worker thread can be reading the limit yet.
    source->stream->limit_ = samples;
    return source;
  }
  static Sink* MakeSink() {
    HRESULT hr = S_OK;
    return new Sink(nullptr, &hr);
  }
};

TEST(FileWriterSink, AppendsPayloadsAndFlushesAtEndOfStream) {
  std::string path = ::testing::TempDir() + "file_writer_" + std::to_string(getpid()) + ".bin";
  SinkGraph<CFileWriterSink> g(50);
  ASSERT_EQ(g.sink->SetFileName(path), S_OK);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.RunToCompletion(), EC_COMPLETE);
  // Completion does not stop the graph. It is still running here, so the name cannot be changed.
  EXPECT_EQ(g.sink->SetFileName(path), VFW_E_NOT_STOPPED);
  // Read while the file is still open: end of stream has flushed it.
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 50 * sizeof(int));
  for (int i = 0; i < 50; ++i) {
    // Each payload is one four-byte int, so sample 3 lies in bytes 12 to 15. The numbers show
    // order and content, which the size check alone would miss.
    std::vector<BYTE> one(bytes.begin() + i * 4, bytes.begin() + i * 4 + 4);
    ASSERT_EQ(SampleNumber(one), i);
  }
  EXPECT_EQ(g.sink->LastError(), S_OK);
  // 50 samples of 4 bytes each.
  EXPECT_EQ(g.sink->BytesWritten(), 200u);
  // The graph still runs and the file is open. POSIX lets the name go now, and the data follows
  // when the sink closes it.
  std::remove(path.c_str());
}

// What a process killed between two samples leaves: each sample is on disk,
// whole, once the writer has taken it.
class DiskCheckingWriter : public CFileWriterSink {
 public:
  DiskCheckingWriter(LPUNKNOWN outer, HRESULT* phr) : CFileWriterSink(outer, phr) {}
  // A copy for stat. It must be set before the graph runs, because OnSample reads it.
  std::string path;
  int samples = 0;
  int behind = 0;  // samples after which the file held less than was taken

 protected:
  // The base writes first, so BytesWritten already counts this sample when the file is measured.
  // stat sees what has reached the system, not bytes still held in a buffer of the process.
  HRESULT OnSample(IMediaSample* sample) REQUIRES(receiveLock_) override {
    const HRESULT hr = CFileWriterSink::OnSample(sample);
    struct stat st {};
    ++samples;
    // A failed stat counts as behind too, and the short circuit then keeps st_size from being
    // compared.
    if (::stat(path.c_str(), &st) != 0 || static_cast<ULONGLONG>(st.st_size) != BytesWritten()) ++behind;
    return hr;
  }
};

TEST(FileWriterSink, EachSampleIsOnDiskWholeWhenTaken) {
  std::string path = ::testing::TempDir() + "file_writer_disk_" + std::to_string(getpid()) + ".bin";
  SinkGraph<DiskCheckingWriter> g(50);
  g.sink->path = path;
  ASSERT_EQ(g.sink->SetFileName(path), S_OK);
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.RunToCompletion(), EC_COMPLETE);
  // Without this count, a run that delivered nothing would also pass with behind at 0.
  EXPECT_EQ(g.sink->samples, 50);
  EXPECT_EQ(g.sink->behind, 0);
  std::remove(path.c_str());
}

TEST(FileWriterSink, UnopenableFileIsRefused) {
  HRESULT hr = S_OK;
  const auto sink = ComRef<CFileWriterSink>::Share(new CFileWriterSink(nullptr, &hr));
  EXPECT_EQ(sink->SetFileName("/nonexistent-dir/out.bin"), E_FAIL);
}

TEST(RecordingSink, KeepsTypeChangesAndFlagsBreachesOfProtocol) {
  SinkGraph<CRecordingSink> g(3);
  // Counted from 0, so the second of the three samples carries the new type.
  g.source->stream->typeChangeAt_ = 1;
  ASSERT_EQ(g.Connect(), S_OK);
  ASSERT_EQ(g.RunToCompletion(), EC_COMPLETE);
  std::vector<RecordedSample> samples = g.sink->Samples();
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_FALSE(samples[0].typeChanged);
  EXPECT_TRUE(samples[1].typeChanged);
  EXPECT_TRUE(samples[1].mediaType == g.source->stream->CurrentMediaType());
  EXPECT_TRUE(g.sink->ProtocolErrors().empty());

  // A sample and a second end of stream after end of stream are breaches.
  ComRef<IMemInputPin> input;
  // The graph is still running after completion, so the test can call the input pin in the
  // source's place.
  ASSERT_EQ(g.sink->GetPin(0)->QueryInterface(IID_IMemInputPin, input.PutVoid()), S_OK);
  ComRef<IMemAllocator> allocator;
  ASSERT_EQ(input->GetAllocator(allocator.Put()), S_OK);
  ComRef<IMediaSample> late;
  ASSERT_EQ(allocator->GetBuffer(late.Put(), nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(input->Receive(late.Get()), VFW_E_SAMPLE_REJECTED_EOS);
  // The buffer goes back to its allocator before the graph is stopped below.
  late.Reset();
  EXPECT_EQ(g.sink->GetPin(0)->EndOfStream(), S_OK);
  // Samples 0 to 2 came from the source, so the late one is number 3. The repeated end of stream
  // returned S_OK and shows up only in this list.
  EXPECT_EQ(g.sink->ProtocolErrors(), (std::vector<std::string>{"sample 3 after end of stream", "end of stream repeated"}));
  allocator.Reset();
  input.Reset();

  // Stopping starts a new stream: a new end of stream is no breach.
  ASSERT_EQ(g.control->Stop(), S_OK);
  EXPECT_EQ(g.sink->GetPin(0)->EndOfStream(), VFW_E_WRONG_STATE);
}

// Pretend sinks, told apart by the filter parameter of their EC_COMPLETE.
constexpr LONG_PTR kSinkA = 0x10, kSinkB = 0x20;

// Polls with a zero timeout, so an empty queue gives 0 at once. param2 is then left as it was.
LONG TakeEvent(CMediaEventQueue& queue, LONG_PTR* param2 = nullptr) {
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  if (queue.GetEvent(&code, &p1, &p2, 0) != S_OK) return 0;
  if (param2 != nullptr) *param2 = p2;
  return code;
}

TEST(MediaEventQueue, CompletionWaitsForEverySinkOnce) {
  CMediaEventQueue queue;
  queue.BeginRun(2);
  queue.Notify(EC_COMPLETE, S_OK, kSinkA);
  // The same sink again: it must not stand in for the second of the two expected.
  queue.Notify(EC_COMPLETE, S_OK, kSinkA);
  LONG code = -1;
  EXPECT_EQ(queue.WaitForCompletion(0, &code), E_ABORT);
  EXPECT_EQ(TakeEvent(queue), 0);
  EXPECT_EQ(WaitForSingleObject(queue.EventHandle(), 0), WAIT_TIMEOUT);

  queue.Notify(EC_COMPLETE, S_OK, kSinkB);
  EXPECT_EQ(WaitForSingleObject(queue.EventHandle(), 0), WAIT_OBJECT_0);
  // Waiting does not take the event out of the queue; TakeEvent still finds it below.
  EXPECT_EQ(queue.WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(TakeEvent(queue), EC_COMPLETE);
  EXPECT_EQ(WaitForSingleObject(queue.EventHandle(), 0), WAIT_TIMEOUT);
  // The run has already completed, so a late repeat queues nothing.
  queue.Notify(EC_COMPLETE, S_OK, kSinkB);
  EXPECT_EQ(TakeEvent(queue), 0);

  // A new run counts afresh.
  queue.BeginRun(1);
  EXPECT_EQ(queue.WaitForCompletion(0, &code), E_ABORT);
  queue.Notify(EC_COMPLETE, S_OK, kSinkA);
  EXPECT_EQ(TakeEvent(queue), EC_COMPLETE);
}

TEST(MediaEventQueue, OtherEventsPassAndFlagsApply) {
  CMediaEventQueue queue;
  queue.BeginRun(1);
  queue.Notify(EC_USER + 1, 7, 8);
  queue.Notify(EC_ERRORABORT, E_FAIL, 0);
  LONG code = 0;
  // An abort ends the wait by itself, although the one expected sink never reported completion.
  EXPECT_EQ(queue.WaitForCompletion(0, &code), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(TakeEvent(queue), EC_USER + 1);
  EXPECT_EQ(TakeEvent(queue), EC_ERRORABORT);

  // With default handling off, a sink's own EC_COMPLETE reaches the queue with its filter
  // parameter intact, instead of being folded into one for the run.
  ASSERT_EQ(queue.CancelDefaultHandling(EC_COMPLETE), S_OK);
  LONG_PTR filter = 0;
  queue.Notify(EC_COMPLETE, S_OK, kSinkA);
  EXPECT_EQ(TakeEvent(queue, &filter), EC_COMPLETE);
  EXPECT_EQ(filter, kSinkA);

  ASSERT_EQ(queue.SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY), S_OK);
  queue.Notify(EC_USER, 0, 0);
  EXPECT_EQ(TakeEvent(queue), 0);
  EXPECT_EQ(queue.SetNotifyFlags(0x100), E_INVALIDARG);
}

}  // namespace
