// Object creation: the in-process class table, and classes served by a
// module found through the registry, loaded and unloaded again.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/ClassFactory.h"
#include "platform/com/CoCreate.h"
#include "platform/com/ComRef.h"
#include "platform/com/Registration.h"
#include "platform/registry/Registry.h"
#include "platform/registry/ScopedRegistryStore.h"
#include "tests/platform/com/testmodule/TestModuleIds.h"

namespace {

// Tests class creation along two routes that both end in CoCreateInstance: factories a test puts
// in the process table, and a test module found through its InprocServer32 path in the registry.
// In the first route kLocalTemplates supplies the factories, and the number an object reports
// shows which factory made it. In the second a shared fixture loads the module and lets it
// register itself, and tests of unloading first give up the fixture's own handle. Unloading takes
// a pass that finds the module unused and a later pass that removes it, so the number and delay of
// the passes matter.
DEFINE_GUID(CLSID_Local, 0x6a000001, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01);
DEFINE_GUID(CLSID_Unknown, 0x6a000002, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
DEFINE_GUID(IID_ILocal, 0x6a000001, 0x1111, 0x2222, 0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02);

struct ILocal : public IUnknown {
  STDMETHOD(Which)(int* which) PURE;
};

// Objects that say which factory made them.
class CLocal : public CUnknown, public ILocal {
 public:
  CLocal(LPUNKNOWN outer, int which) : CUnknown("Local", outer), which_(which) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // ILocal is the one interface added here. Other ids go to the base class, so asking for
    // IID_IClassFactory ends in E_NOINTERFACE, which BadArgumentsAreRefused relies on.
    if (riid == IID_ILocal) return GetInterface(static_cast<ILocal*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP Which(int* which) override {
    *which = which_;
    return S_OK;
  }

 private:
  int which_;
};

// N is fixed at compile time, so CreateLocal<1> and CreateLocal<2> are two functions that both fit
// the creator slot of a CFactoryTemplate, which has no room for an extra argument.
template <int N>
CUnknown* CreateLocal(LPUNKNOWN outer, HRESULT*) {
  return new CLocal(outer, N);
}
// Both entries carry the same class id on purpose: two registrations then compete for one class,
// and the reported 1 or 2 is what tells them apart.
const CFactoryTemplate kLocalTemplates[] = {{u"First", &CLSID_Local, &CreateLocal<1>, nullptr, nullptr},
                                            {u"Second", &CLSID_Local, &CreateLocal<2>, nullptr, nullptr}};

// Passes a table of one entry, so the shared class id cannot select the other template. The caller
// owns the returned reference and has to release it or attach it to a ComRef.
IUnknown* FactoryFor(const CFactoryTemplate& t) {
  IUnknown* factory = nullptr;
  EXPECT_EQ(S_OK, platform::ModuleGetClassObject(&t, 1, *t.m_ClsID, IID_IUnknown, reinterpret_cast<void**>(&factory)));
  return factory;
}

// Returns the number of the factory that served the request, or 0 when creation failed; 0 is free
// for that because the templates use 1 and 2. The object is released when local goes out of scope,
// so none outlives the call to disturb later reference counts.
int CreateAndAsk(DWORD context = CLSCTX_INPROC_SERVER, HRESULT* result = nullptr) {
  ComRef<ILocal> local;
  HRESULT hr = CoCreateInstance(CLSID_Local, nullptr, context, IID_ILocal, local.PutVoid());
  if (result != nullptr) *result = hr;
  if (FAILED(hr)) return 0;
  int which = 0;
  local->Which(&which);
  return which;
}

TEST(CoCreateInProcess, RegisteredClassesAreCreatedUntilRevoked) {
  platform::ScopedRegistryStore store;
  HRESULT hr = S_OK;
  EXPECT_EQ(0, CreateAndAsk(CLSCTX_INPROC_SERVER, &hr));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, hr);

  IUnknown* first = FactoryFor(kLocalTemplates[0]);
  IUnknown* second = FactoryFor(kLocalTemplates[1]);
  DWORD firstCookie = 0, secondCookie = 0;
  ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_Local, first, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &firstCookie));
  EXPECT_EQ(1, CreateAndAsk());
  EXPECT_EQ(1, CreateAndAsk()) << "multiple use serves again";
  // The second registration does not replace the first. Both stay in the table, which is why
  // revoking secondCookie further down makes the answer go from 2 back to 1.
  ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_Local, second, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &secondCookie));
  EXPECT_EQ(2, CreateAndAsk()) << "the most recent registration wins";
  EXPECT_EQ(0, CreateAndAsk(CLSCTX_LOCAL_SERVER, &hr)) << "other contexts do not see in-process servers";
  EXPECT_EQ(REGDB_E_CLASSNOTREG, hr);
  EXPECT_EQ(S_OK, CoRevokeClassObject(secondCookie));
  // A cookie is good for one revocation; the second attempt reports an unknown registration and
  // leaves the first factory's entry in place.
  EXPECT_EQ(CO_E_OBJNOTREG, CoRevokeClassObject(secondCookie));
  EXPECT_EQ(1, CreateAndAsk());
  EXPECT_EQ(S_OK, CoRevokeClassObject(firstCookie));
  EXPECT_EQ(0, CreateAndAsk(CLSCTX_INPROC_SERVER, &hr));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, hr);

  // A single-use registration serves one request.
  ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_Local, first, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &firstCookie));
  EXPECT_EQ(1, CreateAndAsk());
  // The first request used up the registration, so firstCookie needs no revocation and the table's
  // reference is already gone when the counts are checked below.
  EXPECT_EQ(0, CreateAndAsk());
  // The table held its own references: ours are the last.
  EXPECT_EQ(0u, first->Release());
  EXPECT_EQ(0u, second->Release());
}

TEST(CoCreateInProcess, BadArgumentsAreRefused) {
  platform::ScopedRegistryStore store;
  // Starts at a value other than 0, so the check after the refused registration proves that the
  // call cleared it.
  DWORD cookie = 99;
  EXPECT_EQ(E_INVALIDARG, CoRegisterClassObject(CLSID_Local, nullptr, CLSCTX_INPROC_SERVER, 1, &cookie));
  EXPECT_EQ(0u, cookie);
  ComRef<IUnknown> factory;
  factory.Attach(FactoryFor(kLocalTemplates[0]));
  EXPECT_EQ(E_INVALIDARG, CoRegisterClassObject(CLSID_Local, factory.Get(), CLSCTX_INPROC_SERVER, 1, nullptr));
  EXPECT_EQ(E_INVALIDARG, CoCreateInstance(CLSID_Local, nullptr, CLSCTX_ALL, IID_ILocal, nullptr));
  EXPECT_EQ(E_INVALIDARG, CoGetClassObject(CLSID_Local, CLSCTX_ALL, nullptr, IID_IClassFactory, nullptr));
  ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_Local, factory.Get(), CLSCTX_INPROC_SERVER, 1, &cookie));
  // A non-null start value makes the later null check meaningful: a failed creation has to clear
  // the caller's pointer. The class itself is registered here, so the failure comes from the
  // interface id.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, CoCreateInstance(CLSID_Local, nullptr, CLSCTX_ALL, IID_IClassFactory, &object));
  EXPECT_EQ(nullptr, object);
  EXPECT_EQ(S_OK, CoRevokeClassObject(cookie));
  factory.Reset();
  EXPECT_EQ(S_OK, CoInitialize(nullptr));
  // A repeated initialisation on the same thread answers S_FALSE, which is still a success and has
  // to be balanced, hence two calls to CoUninitialize.
  EXPECT_EQ(S_FALSE, CoInitialize(nullptr));
  CoUninitialize();
  CoUninitialize();
}

// Four threads run 200 rounds, 800 in all, of register, create and revoke on one class id. A
// thread creates while its own registration is in place, so the class cannot be missing, and since
// all register the same factory the answer is 1 whichever entry is picked.
TEST(CoCreateInProcess, ConcurrentRegistrationAndCreation) {
  platform::ScopedRegistryStore store;
  IUnknown* factory = FactoryFor(kLocalTemplates[0]);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        DWORD cookie = 0;
        if (CoRegisterClassObject(CLSID_Local, factory, CLSCTX_INPROC_SERVER, 1, &cookie) != S_OK) ++failures;
        if (CreateAndAsk() != 1) ++failures;
        if (CoRevokeClassObject(cookie) != S_OK) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
  // The count reaches 0 only if the 800 registrations and the objects made meanwhile gave back
  // their references to the factory.
  EXPECT_EQ(0u, factory->Release());
}

// store_ is a member, so it exists before SetUp runs the module's registration and lasts until
// after TearDown. module_ is an extra hold on the library: a test that wants to see it unloaded
// must close it and set it to null, or TearDown would close it a second time.
class CoCreateFromModule : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = dlopen(AVSRC_COM_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module_) << dlerror();
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(module_, "DllRegisterServer"));
    ASSERT_NE(nullptr, reg);
    ASSERT_EQ(S_OK, reg());
  }
  void TearDown() override {
    // Two passes without delay: the first finds the module unused, the next unloads it.
    CoFreeUnusedLibrariesEx(0, 0);
    CoFreeUnusedLibrariesEx(0, 0);
    // Still null if loading failed, since TearDown runs even when an assertion in SetUp stops the
    // test.
    if (module_ != nullptr) dlclose(module_);
  }
  // RTLD_NOLOAD yields a handle only if the library is already mapped, but that handle counts as a
  // reference. Without the dlclose the question itself would keep the module loaded.
  static bool ModuleLoaded() {
    void* handle = dlopen(AVSRC_COM_TEST_MODULE, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
  }
  // The server path of a class, written straight into the store.
  static void SetServer(REFCLSID clsid, const std::string& path) {
    HKEY key = nullptr;
    std::string keyPath = "CLSID\\" + platform::GuidToString(clsid) + "\\InprocServer32";
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                             &key, nullptr));
    // A null value name addresses the key's default value, where the server path belongs. The size
    // includes the terminating zero, so a path of 10 characters is stored as 11 bytes.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                            static_cast<DWORD>(path.size() + 1)));
    RegCloseKey(key);
  }

  platform::ScopedRegistryStore store_;
  void* module_ = nullptr;
};

TEST_F(CoCreateFromModule, ModuleRegisteredInTheStoreServesItsClassesAndUnloadsWhenUnused) {
  // The module registered itself, with its own path, into this test's store.
  std::string server;
  ASSERT_EQ(S_OK, platform::ReadInprocServer(CLSID_TestModuleFilter, &server));
  EXPECT_EQ(platform::ModulePathOf(dlsym(module_, "DllGetClassObject")), server);
  // With this handle gone and the module unmapped, the creation below can succeed only by loading
  // the module from the registered path.
  dlclose(module_);
  module_ = nullptr;
  ASSERT_FALSE(ModuleLoaded());

  ITestModuleObject* object = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestModuleFilter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestModuleObject,
                                   reinterpret_cast<void**>(&object)));
  LONG marker = 0;
  ASSERT_EQ(S_OK, object->GetMarker(&marker));
  // The filter class answers with the base marker plus 1 and the page class with plus 2, so the
  // value shows which class was created.
  EXPECT_EQ(kTestModuleMarker + 1, marker);
  ITestModuleObject* second = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestModulePage, nullptr, CLSCTX_ALL, IID_ITestModuleObject,
                                   reinterpret_cast<void**>(&second)));
  ASSERT_EQ(S_OK, second->GetMarker(&marker));
  EXPECT_EQ(kTestModuleMarker + 2, marker) << "both classes come from the one loaded module";
  second->Release();

  // Two passes without delay are enough to remove an unused module, so if it is still mapped
  // afterwards, the living object is the reason.
  CoFreeUnusedLibrariesEx(0, 0);
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_TRUE(ModuleLoaded()) << "an object of the module is still alive";
  object->Release();
  // Unused, a module goes at the first pass at least the delay after a pass
  // first found it unused: by default that is minutes.
  CoFreeUnusedLibraries();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ModuleLoaded());
  // Used again meanwhile, it starts over.
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestModulePage, nullptr, CLSCTX_ALL, IID_ITestModuleObject,
                                   reinterpret_cast<void**>(&second)));
  second->Release();
  // This pass merely finds the module unused anew. Had the finding from before the last creation
  // survived, the zero delay would have unloaded it here already.
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_TRUE(ModuleLoaded());
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(ModuleLoaded());
}

// Holds the thread that frees a module's last object inside the module's code.
class ReleaseGate {
 public:
  // Static with a void pointer, so it can be handed to the module as a plain callback. Waiting
  // gives up the mutex, which lets WaitUntilHeld and Open in while this thread is parked.
  static void Hold(void* context) {
    auto* gate = static_cast<ReleaseGate*>(context);
    std::unique_lock<std::mutex> lock(gate->mutex_);
    gate->held_ = true;
    gate->changed_.notify_all();
    gate->changed_.wait(lock, [&] { return gate->open_; });
  }
  // The limit of 10 seconds turns a callback that never comes into a false result instead of a
  // test that hangs.
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_; });
  }
  // The gate stays open once opened, so a Hold that arrives later passes straight through. The
  // test's failure path depends on this when it joins the thread.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;  // guarded by mutex_
  bool open_ = false;  // guarded by mutex_
};

TEST_F(CoCreateFromModule, AModuleStaysWhileItsLastReleaseIsStillReturningThroughItsCode) {
  dlclose(module_);
  module_ = nullptr;
  ASSERT_FALSE(ModuleLoaded());
  ITestModuleObject* object = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TestModuleFilter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestModuleObject,
                                   reinterpret_cast<void**>(&object)));
  // Not freed while a thread may be left waiting in it.
  auto* gate = new ReleaseGate;
  ASSERT_EQ(S_OK, object->CallAfterNextDelete(&ReleaseGate::Hold, gate));
  std::thread releaser([object] { object->Release(); });
  if (!gate->WaitUntilHeld()) {
    // Opened before the join, because the releasing thread may still reach the gate after the time
    // limit and would then wait forever.
    gate->Open();
    releaser.join();
    delete gate;
    FAIL() << "the last release never reached the module's delete";
  }
  // No object is left and the module would say it may go, but the releasing
  // thread has still to return through the module's code.
  CoFreeUnusedLibraries();
  CoFreeUnusedLibraries();
  // Taken while the releasing thread is still parked in the gate. The passes above use the default
  // delay, so coming back to back they cannot unload the module; that delay is what gives such a
  // thread time to leave.
  const bool stayed = ModuleLoaded();
  EXPECT_TRUE(stayed);
  if (!stayed) {
    // Let go, it would return into unmapped code.
    releaser.detach();
    return;
  }
  gate->Open();
  releaser.join();
  delete gate;
  // The join has shown that the thread is out of the module's code, so the delay can now be
  // skipped.
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(ModuleLoaded());
}

TEST_F(CoCreateFromModule, ModuleRegistersAndUnregistersItself) {
  std::vector<platform::RegisteredFilter> filters;
  ASSERT_EQ(S_OK, platform::ReadRegisteredFilters(&filters));
  // The module registers two classes but one is listed, because the page class is not registered
  // as a filter.
  ASSERT_EQ(1u, filters.size());
  EXPECT_EQ(CLSID_TestModuleFilter, filters[0].clsid);
  EXPECT_EQ("Test Module Filter", filters[0].name);
  EXPECT_EQ(static_cast<DWORD>(MERIT_UNLIKELY), filters[0].merit);
  ASSERT_EQ(2u, filters[0].pins.size());
  // The two bytes C3 A9 are the UTF-8 form of U+00E9: names are read back as UTF-8.
  EXPECT_EQ("Out \xc3\xa9", filters[0].pins[1].name);
  EXPECT_EQ(2u, filters[0].pins[1].mediaTypes.size());

  auto unregister = reinterpret_cast<HRESULT (*)()>(dlsym(module_, "DllUnregisterServer"));
  ASSERT_NE(nullptr, unregister);
  ASSERT_EQ(S_OK, unregister());
  std::string server;
  EXPECT_EQ(REGDB_E_CLASSNOTREG, platform::ReadInprocServer(CLSID_TestModuleFilter, &server));
  EXPECT_EQ(REGDB_E_CLASSNOTREG, platform::ReadInprocServer(CLSID_TestModulePage, &server));
  ASSERT_EQ(S_OK, platform::ReadRegisteredFilters(&filters));
  EXPECT_TRUE(filters.empty());
}

TEST_F(CoCreateFromModule, RegistryFaultsGiveClearResults) {
  IUnknown* object = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(REGDB_E_CLASSNOTREG,
            CoCreateInstance(CLSID_Unknown, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)));
  EXPECT_EQ(nullptr, object);
  // This class is registered, unlike the one above; it is the context that rules out an in-process
  // server.
  EXPECT_EQ(REGDB_E_CLASSNOTREG, CoCreateInstance(CLSID_TestModuleFilter, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                                  reinterpret_cast<void**>(&object)));

  // From here each SetServer call overwrites the path of the same class, so the cases must run in
  // this order, each checked before the next path is written.
  SetServer(CLSID_Unknown, store_.Directory() + "/missing.ax");
  EXPECT_EQ(CO_E_DLLNOTFOUND,
            CoCreateInstance(CLSID_Unknown, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)));
  // A loadable library that is no COM server.
  SetServer(CLSID_Unknown, platform::ModulePathOf(reinterpret_cast<const void*>(&std::terminate)));
  EXPECT_EQ(CO_E_ERRORINDLL,
            CoCreateInstance(CLSID_Unknown, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)));
  // A class the module does not serve.
  SetServer(CLSID_Unknown, AVSRC_COM_TEST_MODULE);
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
            CoCreateInstance(CLSID_Unknown, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)));
  EXPECT_EQ(nullptr, object);

  // Comes last because it wipes out the registrations the cases above need. A class that was
  // registered now gives a read error, which keeps a damaged store distinct from an unknown class.
  std::ofstream(store_.Path(), std::ios::trunc) << "damaged";
  EXPECT_EQ(REGDB_E_READREGDB, CoCreateInstance(CLSID_TestModuleFilter, nullptr, CLSCTX_ALL, IID_IUnknown,
                                                reinterpret_cast<void**>(&object)));
}

}  // namespace
