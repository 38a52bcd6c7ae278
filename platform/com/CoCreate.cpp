#include "platform/com/CoCreate.h"

#include <dlfcn.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/Registration.h"
#include "platform/com/ComRef.h"
#include "platform/win32/DebugOutput.h"

namespace {

struct ClassRegistration {
  DWORD cookie;
  CLSID clsid;
  IUnknown* factory;  // holds a reference
  DWORD context;
  DWORD flags;
};

struct ClassTable {
  std::mutex mutex;
  std::vector<ClassRegistration> entries;  // guarded by mutex, oldest first
  DWORD nextCookie = 1;                    // guarded by mutex
};

ClassTable& Classes() {
  static ClassTable* table = new ClassTable;
  return *table;
}

using GetClassObjectEntry = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadNowEntry = HRESULT (*)();

struct LoadedModule {
  std::string path;
  void* handle = nullptr;
  GetClassObjectEntry getClassObject = nullptr;
  CanUnloadNowEntry canUnloadNow = nullptr;
  int callsInProgress = 0;  // a module is not unloaded while a DllGetClassObject runs
  // Since when passes of CoFreeUnusedLibrariesEx have found it unused, and
  // how many objects the process had made by then.
  bool unused = false;
  std::chrono::steady_clock::time_point unusedSince;
  ULONGLONG objectsMadeThen = 0;
};

struct ModuleTable {
  // Recursive: a module's static constructors, run by dlopen under the lock, may create objects.
  std::recursive_mutex mutex;
  std::vector<std::unique_ptr<LoadedModule>> modules;  // guarded by mutex
};

ModuleTable& Modules() {
  static ModuleTable* table = new ModuleTable;
  return *table;
}

thread_local int t_initialised = 0;

// The most recent in-process factory for the class, or empty.
ComRef<IUnknown> FindInProcess(REFCLSID clsid, DWORD context) {
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it) {
    if (it->clsid != clsid || (it->context & context) == 0) continue;
    ComRef<IUnknown> factory;
    if (it->flags == REGCLS_SINGLEUSE) {
      // It served its one request: the table's reference passes to the caller.
      factory.Attach(it->factory);
      table.entries.erase(std::next(it).base());
    } else {
      factory = ComRef<IUnknown>::Share(it->factory);
    }
    return factory;
  }
  return {};
}

// The loaded module for path, loading it when needed; counts a call in progress.
HRESULT AcquireModule(const std::string& path, LoadedModule** module) {
  ModuleTable& table = Modules();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  for (auto& loaded : table.modules) {
    if (loaded->path != path) continue;
    ++loaded->callsInProgress;
    loaded->unused = false;
    *module = loaded.get();
    return S_OK;
  }
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    platform::DebugPrintf("CoGetClassObject: cannot load %s: %s", path.c_str(), why != nullptr ? why : "?");
    return CO_E_DLLNOTFOUND;
  }
  auto getClassObject = reinterpret_cast<GetClassObjectEntry>(::dlsym(handle, "DllGetClassObject"));
  if (getClassObject == nullptr) {
    platform::DebugPrintf("CoGetClassObject: %s exports no DllGetClassObject", path.c_str());
    ::dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  auto loaded = std::make_unique<LoadedModule>();
  loaded->path = path;
  loaded->handle = handle;
  loaded->getClassObject = getClassObject;
  loaded->canUnloadNow = reinterpret_cast<CanUnloadNowEntry>(::dlsym(handle, "DllCanUnloadNow"));
  loaded->callsInProgress = 1;
  *module = loaded.get();
  table.modules.push_back(std::move(loaded));
  return S_OK;
}

void ReleaseModule(LoadedModule* module) {
  std::lock_guard<std::recursive_mutex> lock(Modules().mutex);
  --module->callsInProgress;
}

}  // namespace

HRESULT CoInitialize(LPVOID) { return t_initialised++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (t_initialised > 0) --t_initialised;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN factory, DWORD context, DWORD flags, LPDWORD cookie) {
  if (cookie == nullptr) return E_INVALIDARG;
  *cookie = 0;
  if (factory == nullptr) return E_INVALIDARG;
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> lock(table.mutex);
  factory->AddRef();
  *cookie = table.nextCookie++;
  table.entries.push_back({*cookie, clsid, factory, context, flags});
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  // Released outside the lock: the last release may run code that uses the table.
  ComRef<IUnknown> factory;
  {
    ClassTable& table = Classes();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
      if (it->cookie != cookie) continue;
      factory.Attach(it->factory);
      table.entries.erase(it);
      break;
    }
  }
  return factory ? S_OK : CO_E_OBJNOTREG;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  if (const ComRef<IUnknown> factory = FindInProcess(clsid, context)) return factory->QueryInterface(riid, ppv);
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  std::string path;
  HRESULT hr = platform::ReadInprocServer(clsid, &path);
  if (FAILED(hr)) return hr;
  LoadedModule* module = nullptr;
  hr = AcquireModule(path, &module);
  if (FAILED(hr)) return hr;
  hr = module->getClassObject(clsid, riid, ppv);
  ReleaseModule(module);
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  ComRef<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.PutVoid());
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, riid, ppv);
}

void CoFreeUnusedLibrariesEx(DWORD unloadDelayMs, DWORD) {
  const std::chrono::milliseconds delay(unloadDelayMs == INFINITE ? kDefaultUnloadDelayMs : unloadDelayMs);
  const auto now = std::chrono::steady_clock::now();
  ModuleTable& table = Modules();
  std::lock_guard<std::recursive_mutex> lock(table.mutex);
  for (auto it = table.modules.begin(); it != table.modules.end();) {
    LoadedModule& module = **it;
    // Counted around the question: an object made and gone while it is asked
    // is one whose last Release may still be under way.
    const ULONGLONG madeBefore = CBaseObject::ObjectsMade();
    const bool unused = module.callsInProgress == 0 && module.canUnloadNow != nullptr && module.canUnloadNow() == S_OK;
    const ULONGLONG madeAfter = CBaseObject::ObjectsMade();
    if (!unused) {
      module.unused = false;
    } else if (!module.unused || module.objectsMadeThen != madeBefore || madeAfter != madeBefore) {
      module.unused = true;
      module.unusedSince = now;
      module.objectsMadeThen = madeAfter;
    } else if (now - module.unusedSince >= delay) {
      ::dlclose(module.handle);
      it = table.modules.erase(it);
      continue;
    }
    ++it;
  }
}

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(INFINITE, 0); }
