// regsvr [-u] [-s] MODULE: loads the module and calls its DllRegisterServer
// (or, with -u, DllUnregisterServer) against the registry store in force.
// Exit status: 0 done, 1 usage, 2 module not loadable, 3 entry point missing,
// 4 the entry point failed. -s prints nothing on success.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/HResult.h"

namespace {

using EntryPoint = HRESULT (*)();

int Usage() {
  std::fprintf(stderr, "usage: regsvr [-u] [-s] MODULE\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  const char* module = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0) {
      unregister = true;
    } else if (std::strcmp(argv[i], "-s") == 0) {
      silent = true;
    } else if (argv[i][0] == '-' || module != nullptr) {
      return Usage();
    } else {
      module = argv[i];
    }
  }
  if (module == nullptr) return Usage();

  // The module registers the path it was loaded from, so load it by its full one.
  char full[PATH_MAX];
  if (realpath(module, full) == nullptr) {
    std::fprintf(stderr, "regsvr: %s: no such module\n", module);
    return 2;
  }
  void* handle = dlopen(full, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "regsvr: %s: cannot load: %s\n", full, dlerror());
    return 2;
  }
  const char* name = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto entry = reinterpret_cast<EntryPoint>(dlsym(handle, name));
  if (entry == nullptr) {
    std::fprintf(stderr, "regsvr: %s: no entry point %s\n", full, name);
    dlclose(handle);
    return 3;
  }
  const HRESULT hr = entry();
  dlclose(handle);
  if (FAILED(hr)) {
    std::fprintf(stderr, "regsvr: %s in %s failed: 0x%08X\n", name, full, static_cast<unsigned>(hr));
    return 4;
  }
  if (!silent) std::printf("%s in %s succeeded\n", name, full);
  return 0;
}
