// What the test module serves, shared by the module and the tests that load it.
#pragma once

#include "platform/com/Unknown.h"

DEFINE_GUID(CLSID_TestModuleFilter, 0x5e1f0a01, 0x7c3d, 0x4b2a, 0x9e, 0x11, 0x20, 0x26, 0x12, 0x22, 0x00, 0x01);
DEFINE_GUID(CLSID_TestModulePage, 0x5e1f0a01, 0x7c3d, 0x4b2a, 0x9e, 0x11, 0x20, 0x26, 0x12, 0x22, 0x00, 0x02);
DEFINE_GUID(IID_ITestModuleObject, 0x5e1f0a01, 0x7c3d, 0x4b2a, 0x9e, 0x11, 0x20, 0x26, 0x12, 0x22, 0x00, 0x03);
DEFINE_GUID(MEDIATYPE_TestModule, 0x5e1f0a01, 0x7c3d, 0x4b2a, 0x9e, 0x11, 0x20, 0x26, 0x12, 0x22, 0x00, 0x04);
DEFINE_GUID(MEDIASUBTYPE_TestModule, 0x5e1f0a01, 0x7c3d, 0x4b2a, 0x9e, 0x11, 0x20, 0x26, 0x12, 0x22, 0x00, 0x05);

inline constexpr LONG kTestModuleMarker = 0x7E57;

// Called by the module's code after an object's memory is freed, so that a
// test can hold a thread inside the module once nothing of it is alive.
using TestModuleAfterDelete = void (*)(void* context);

struct ITestModuleObject : public IUnknown {
  // kTestModuleMarker plus one per object made by the module so far.
  STDMETHOD(GetMarker)(LONG* marker) PURE;
  // The next object deleted calls hook(context) once, from the module's code.
  STDMETHOD(CallAfterNextDelete)(TestModuleAfterDelete hook, void* context) PURE;

 protected:
  ~ITestModuleObject() = default;
};
