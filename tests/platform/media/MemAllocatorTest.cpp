/*
 * Drives CMemAllocator through IMemAllocator: the sizes it grants, the state of its samples and
 * the blocking of GetBuffer. Properties are set first, then Commit makes buffers available;
 * GetBuffer before that fails. Releasing a sample returns it to the pool, where a waiting
 * GetBuffer can take it, and Decommit makes waiters fail.
 */
#include "platform/media/CMemAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/com/ComRef.h"

namespace {

struct AllocatorFixture : ::testing::Test {
  void SetUp() override {
    HRESULT hr = S_OK;
    object = static_cast<CMemAllocator*>(CMemAllocator::CreateInstance(nullptr, &hr));
    ASSERT_EQ(object->NonDelegatingQueryInterface(IID_IMemAllocator, allocator.PutVoid()), S_OK);
  }

  HRESULT Configure(LONG buffers, LONG bytes, ALLOCATOR_PROPERTIES* granted) {
    ALLOCATOR_PROPERTIES request{buffers, bytes, 1, 0};
    return allocator->SetProperties(&request, granted);
  }

  // Not a counted reference; it stays valid only while allocator holds the object. It is kept for
  // calls the interface lacks.
  CMemAllocator* object = nullptr;
  ComRef<IMemAllocator> allocator;
};

TEST_F(AllocatorFixture, GrantsWhatWasAskedOrItsLimit) {
  ALLOCATOR_PROPERTIES granted{};
  ASSERT_EQ(Configure(3, 65536, &granted), S_OK);
  EXPECT_EQ(granted.cBuffers, 3);
  EXPECT_EQ(granted.cbBuffer, 65536);
  // The limit cuts the grant without an error, so a caller has to compare granted with its
  // request.
  object->LimitBufferSize(32768);
  ASSERT_EQ(Configure(3, 65536, &granted), S_OK);
  EXPECT_EQ(granted.cbBuffer, 32768);
  // Three is not a power of two.
  ALLOCATOR_PROPERTIES badAlign{1, 16, 3, 0};
  EXPECT_EQ(allocator->SetProperties(&badAlign, &granted), VFW_E_BADALIGN);
  ALLOCATOR_PROPERTIES negative{-1, 16, 1, 0};
  EXPECT_EQ(allocator->SetProperties(&negative, &granted), E_INVALIDARG);
  // The product is close to 2^62 bytes, which would wrap in 32 bits, so it has to be refused
  // before any size is computed from it.
  ALLOCATOR_PROPERTIES huge{0x7FFFFFFF, 0x7FFFFFFF, 1, 0};
  EXPECT_EQ(allocator->SetProperties(&huge, &granted), E_OUTOFMEMORY);
  // No buffer at all would leave GetBuffer waiting for ever.
  ASSERT_EQ(Configure(0, 16, &granted), S_OK);
  EXPECT_EQ(allocator->Commit(), VFW_E_SIZENOTSET);
}

TEST_F(AllocatorFixture, SampleBoundsTimesAndReturn) {
  ALLOCATOR_PROPERTIES granted{};
  ASSERT_EQ(Configure(1, 100, &granted), S_OK);
  IMediaSample* sample = nullptr;
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(allocator->Commit(), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(sample->GetSize(), 100);
  EXPECT_EQ(sample->SetActualDataLength(101), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetActualDataLength(100), S_OK);
  REFERENCE_TIME start = 5, stop = 6;
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  start = 10;
  stop = 11;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  sample->SetDiscontinuity(TRUE);
  EXPECT_EQ(object->OutstandingSamples(), 1);
  IMediaSample* second = nullptr;
  // The only buffer is out. Without AM_GBF_NOWAIT this call would block the very thread that has
  // to release it.
  EXPECT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  sample->Release();
  EXPECT_EQ(object->OutstandingSamples(), 0);
  // A returned sample comes back clean.
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
  sample->Release();
  allocator->Decommit();
}

TEST_F(AllocatorFixture, GetBufferBlocksUntilReleaseAndFailsOnDecommit) {
  ALLOCATOR_PROPERTIES granted{};
  ASSERT_EQ(Configure(1, 16, &granted), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* held = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

  // Starts with a value that neither wait is expected to return.
  std::atomic<HRESULT> waited{S_FALSE};
  std::thread waiter([&] {
    ComRef<IMediaSample> sample;
    HRESULT hr = allocator->GetBuffer(sample.Put(), nullptr, nullptr, 0);
    sample.Reset();
    waited = hr;
  });
  // The waiter may or may not have reached GetBuffer yet; it gets the buffer either way.
  held->Release();
  waiter.join();
  EXPECT_EQ(waited.load(), S_OK);

  ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
  std::thread blocked([&] {
    IMediaSample* sample = nullptr;
    waited = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
  });
  // Both orders end alike: a blocked call is woken with the error, and a later one is refused.
  allocator->Decommit();
  blocked.join();
  EXPECT_EQ(waited.load(), VFW_E_NOT_COMMITTED);
  // The sample was still out during Decommit and is returned only now.
  held->Release();
}

}  // namespace
