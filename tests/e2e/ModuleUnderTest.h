// What the whole-system tests do with the built module before anything
// else: register it in the test's store as regsvr would, ask interfaces of
// what it makes, and put its filter in a graph with two of its pins each
// into a recording sink.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "include/VexlorAVSrc.h"
#include "driver/sim/NuboControl.h"
#include "platform/com/CoCreate.h"
#include "platform/com/Unknown.h"
#include "platform/media/CFilterGraph.h"
#include "tests/support/CRecordingSink.h"
#include "platform/media/MediaClasses.h"
#include "platform/registry/ScopedRegistryStore.h"

namespace e2e {

// The module's own DllRegisterServer.
inline HRESULT RegisterBuiltModule() {
  void* module = dlopen(AVSRC_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return E_FAIL;
  auto entry = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
  const HRESULT hr = entry != nullptr ? entry() : E_FAIL;
  dlclose(module);
  return hr;
}

// The interface, with a reference; a test failure when it is not there.
template <class T>
T* Query(IUnknown* unknown, REFIID iid) {
  T* out = nullptr;
  EXPECT_EQ(unknown->QueryInterface(iid, reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

// The filter of the built module, registered in a store of the test's own;
// ConnectToSinks adds a graph with two of its pins into recording sinks. The
// sinks' protocol is checked and everything released at the end.
class ModuleGraphTest : public ::testing::Test {
 protected:
  void CreateFilter() {
    ASSERT_EQ(RegisterBuiltModule(), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_VexlorMPEG2Source, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter_)),
              S_OK);
  }

  void ConnectToSinks(const char16_t* first, const char16_t* second) {
    ASSERT_EQ(platform::RegisterMediaClasses(), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(&graph_)),
              S_OK);
    control_ = Query<IMediaControl>(graph_, IID_IMediaControl);
    ASSERT_EQ(graph_->AddFilter(filter_, u"Vexlor MPEG-2 Source"), S_OK);
    const char16_t* names[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
      HRESULT hr = S_OK;
      sinks_[i] = new CRecordingSink(nullptr, &hr);
      sinks_[i]->AddRef();
      ASSERT_EQ(graph_->AddFilter(sinks_[i], (std::u16string(names[i]) + u" sink").c_str()), S_OK);
      ASSERT_EQ(filter_->FindPin(names[i], &pins_[i]), S_OK);
      ASSERT_EQ(graph_->ConnectDirect(pins_[i], sinks_[i]->GetPin(0), nullptr), S_OK);
    }
  }

  void TearDown() override {
    if (control_ != nullptr) control_->Stop();
    for (int i = 0; i < 2; ++i) {
      if (sinks_[i] != nullptr) {
        EXPECT_TRUE(sinks_[i]->ProtocolErrors().empty());
        sinks_[i]->Release();
      }
      if (pins_[i] != nullptr) pins_[i]->Release();
    }
    if (control_ != nullptr) control_->Release();
    if (graph_ != nullptr) graph_->Release();
    if (filter_ != nullptr) filter_->Release();
    CoFreeUnusedLibraries();
    NuboControlReset();
  }

  platform::ScopedRegistryStore store_;
  IBaseFilter* filter_ = nullptr;
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  CRecordingSink* sinks_[2] = {};
  IPin* pins_[2] = {};
};

}  // namespace e2e
