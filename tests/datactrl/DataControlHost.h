// A small host for the data control: the filter's part reduced to an open
// adapter of the simulated card, a TS source of its own, and records of what
// the control asked of the filter (data pin types, adapter selection).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "datactrl/CDataControl.h"
#include "driver/sim/NuboControl.h"

// A test steers the control by setting handle, openResult or capabilitiesResult before a call, and
// reads opens, lastError, typed, selected and bits after it.
class DataControlHost final : public CDataControl {
 public:
  DataControlHost() {
    NuboControlReset();
    DWORD number = 0;
    // The ASSERT_ macros contain a return that does not compile in a constructor, so a failed open
    // is recorded here and the test body still runs.
    EXPECT_EQ(NuboOpen(0, &number, kNuboStreamTs, 0), 0);
    EXPECT_EQ(NuboAdapterGetHandle(number, &handle), 0);
  }
  ~DataControlHost() {
    NuboClose(kNuboStreamTs);
    NuboControlReset();
  }

  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The host lives and dies with the test's scope, so the counts are constants and Release never
  // deletes.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  // Opens nothing and leaves handle alone. A test that wants the adapter to be missing sets handle
  // to -1, and openResult as well if an open on demand has to fail.
  HRESULT EnsureAdapterOpen() override {
    ++opens;
    return openResult;
  }
  LONG AdapterHandle() override { return handle; }
  CTSDataSrc& TsDataSource() override { return source; }
  void RecordLastError(HRESULT hr) override { lastError = hr; }
  std::atomic<DWORD>& StreamStateBits() override { return bits; }
  void SetDataPinStreamType(LONG index) override { typed.push_back(index); }
  HRESULT OpenAndAdoptAdapter(LONG adapterNumber) override {
    selected.push_back(adapterNumber);
    return S_OK;
  }
  HRESULT RefreshTunerCapabilities() override { return capabilitiesResult; }
  LONG SetStreamsOpen(DWORD streamType, bool open) override {
    // The constructor's -1 means no adapter, and the card is not called for it. Otherwise the
    // card's own code is returned unchanged.
    if (handle == -1) return E_FAIL;
    StreamRecord record{};
    record.dwStreamType = streamType;
    return open ? NuboAdapterOpenStreams(handle, &record, sizeof record)
                : NuboAdapterCloseStreams(handle, &record, sizeof record);
  }
  LONG SetStreaming(DWORD streamType, bool start, DWORD parameter) override {
    if (handle == -1) return E_FAIL;
    StreamingRecord record{};
    record.dwStreamType = streamType;
    record.dwParameter = parameter;
    return start ? NuboAdapterStreamingStart(handle, &record, sizeof record)
                 : NuboAdapterStreamingStop(handle, &record, sizeof record);
  }

  CDataPinInBuffers& Buffers() { return source.DataPinBuffers(); }

  LONG handle = -1;
  HRESULT openResult = S_OK;
  int opens = 0;
  HRESULT lastError = S_OK;
  std::atomic<DWORD> bits{0};
  std::vector<LONG> typed;
  std::vector<LONG> selected;
  HRESULT capabilitiesResult = S_OK;
  CTSDataSrc source;
};
