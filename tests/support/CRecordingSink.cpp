/*
 * Turns each incoming sample into a self-contained record and lets test threads read or wait for
 * the records. OnSample and OnEndOfStream append under dataLock_ and then wake the waiters, whose
 * predicates are checked under the same lock. The getters return copies, so a test can examine
 * them while streaming goes on. An end of stream makes further samples protocol errors until
 * OnRestart.
 */
#include "tests/support/CRecordingSink.h"

#include <chrono>

CRecordingSink::CRecordingSink(LPUNKNOWN outer, HRESULT* phr)
    : CSinkFilter("CRecordingSink", outer, CLSID_RecordingSink, phr) {}

HRESULT CRecordingSink::OnSample(IMediaSample* sample) {
  RecordedSample record;
  BYTE* data = nullptr;
  LONG length = sample->GetActualDataLength();
  if (SUCCEEDED(sample->GetPointer(&data)) && data != nullptr && length > 0) {
    record.bytes.assign(data, data + length);
  }
  HRESULT times = sample->GetTime(&record.start, &record.stop);
  record.hasStart = SUCCEEDED(times);
  // GetTime also succeeds when only the start is set, but with a code other than S_OK, so the stop
  // time counts only on exactly S_OK.
  record.hasStop = times == S_OK;
  record.syncPoint = sample->IsSyncPoint() == S_OK;
  record.discontinuity = sample->IsDiscontinuity() == S_OK;
  AM_MEDIA_TYPE* changed = nullptr;
  if (sample->GetMediaType(&changed) == S_OK && changed != nullptr) {
    record.typeChanged = true;
    record.mediaType.Set(*changed);
    // GetMediaType allocates the type for the caller, so it is copied into the record and then
    // freed.
    DeleteMediaType(changed);
  }
  // Taken only now, so readers are not held up while the payload is copied.
  std::lock_guard<std::mutex> guard(dataLock_);
  if (afterEndOfStream_) {
    // The number is the sample's zero-based index, as it is appended just below even when it is
    // rejected.
    protocolErrors_.push_back("sample " + std::to_string(samples_.size()) + " after end of stream");
  }
  samples_.push_back(std::move(record));
  changed_.notify_all();
  return afterEndOfStream_ ? VFW_E_SAMPLE_REJECTED_EOS : receiveResult_;
}

HRESULT CRecordingSink::OnEndOfStream() {
  std::lock_guard<std::mutex> guard(dataLock_);
  if (afterEndOfStream_) protocolErrors_.push_back("end of stream repeated");
  afterEndOfStream_ = true;
  ++endOfStreams_;
  changed_.notify_all();
  return S_OK;
}

// Clears only the state: samples, errors and the end-of-stream count carry over, so
// WaitForEndOfStream returns at once if an earlier run already ended.
void CRecordingSink::OnRestart() {
  std::lock_guard<std::mutex> guard(dataLock_);
  afterEndOfStream_ = false;
}

std::vector<RecordedSample> CRecordingSink::Samples() {
  std::lock_guard<std::mutex> guard(dataLock_);
  return samples_;
}

size_t CRecordingSink::SampleCount() {
  std::lock_guard<std::mutex> guard(dataLock_);
  return samples_.size();
}

int CRecordingSink::EndOfStreamCount() {
  std::lock_guard<std::mutex> guard(dataLock_);
  return endOfStreams_;
}

std::vector<std::string> CRecordingSink::ProtocolErrors() {
  std::lock_guard<std::mutex> guard(dataLock_);
  return protocolErrors_;
}

bool CRecordingSink::WaitForSamples(size_t count, DWORD milliseconds) {
  std::unique_lock<std::mutex> guard(dataLock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return samples_.size() >= count; });
}

bool CRecordingSink::WaitForEndOfStream(DWORD milliseconds) {
  std::unique_lock<std::mutex> guard(dataLock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), [&] { return endOfStreams_ > 0; });
}

void CRecordingSink::SetReceiveResult(HRESULT hr) {
  std::lock_guard<std::mutex> guard(dataLock_);
  receiveResult_ = hr;
}
