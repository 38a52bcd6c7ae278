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
#include "platform/com/ComRef.h"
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

// The interface; a test failure when it is not there.
template <class T>
ComRef<T> Query(IUnknown* unknown, REFIID iid) {
  ComRef<T> out;
  EXPECT_EQ(unknown->QueryInterface(iid, out.PutVoid()), S_OK);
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
                               filter_.PutVoid()),
              S_OK);
  }

  void ConnectToSinks(const char16_t* first, const char16_t* second) {
    ASSERT_EQ(platform::RegisterMediaClasses(), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph_.PutVoid()),
              S_OK);
    control_ = Query<IMediaControl>(graph_.Get(), IID_IMediaControl);
    ASSERT_EQ(graph_->AddFilter(filter_.Get(), u"Vexlor MPEG-2 Source"), S_OK);
    const char16_t* names[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
      HRESULT hr = S_OK;
      sinks_[i] = ComRef<CRecordingSink>::Share(new CRecordingSink(nullptr, &hr));
      ASSERT_EQ(graph_->AddFilter(sinks_[i].Get(), (std::u16string(names[i]) + u" sink").c_str()), S_OK);
      ASSERT_EQ(filter_->FindPin(names[i], pins_[i].Put()), S_OK);
      ASSERT_EQ(graph_->ConnectDirect(pins_[i].Get(), sinks_[i]->GetPin(0), nullptr), S_OK);
    }
  }

  void TearDown() override {
    if (control_) control_->Stop();
    for (int i = 0; i < 2; ++i) {
      if (sinks_[i]) {
        EXPECT_TRUE(sinks_[i]->ProtocolErrors().empty());
      }
      sinks_[i].Reset();
      pins_[i].Reset();
    }
    // Every object of the module goes before the module may.
    control_.Reset();
    graph_.Reset();
    filter_.Reset();
    CoFreeUnusedLibraries();
    NuboControlReset();
  }

  platform::ScopedRegistryStore store_;
  ComRef<IBaseFilter> filter_;
  ComRef<IGraphBuilder> graph_;
  ComRef<IMediaControl> control_;
  ComRef<CRecordingSink> sinks_[2];
  ComRef<IPin> pins_[2];
};

}  // namespace e2e
