/*
 * Finds the filter module on disk and runs its registration entry points. EnsureRegistered
 * compares the path stored for the class with the resolved path of this module, and calls Register
 * only when they differ or the read fails. Register and Unregister both go through CallEntryPoint,
 * which loads the module just for that call.
 */
#include "apps/avsrc/CFilterModule.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/com/Registration.h"

namespace avsrc {

namespace {

// The registration stores resolved paths; compare like with like.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

}  // namespace

std::string CFilterModule::PathBesideProgram(const std::string& moduleName) {
  char self[PATH_MAX];
  // readlink does not terminate its result, so the string is built from the returned length. On
  // failure the bare module name is returned.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return moduleName;
  return (std::filesystem::path(std::string(self, static_cast<size_t>(n))).parent_path() / moduleName).string();
}

CFilterModule::CFilterModule(std::string path, const CLSID& clsid) : path_(std::move(path)), clsid_(clsid) {}

HRESULT CFilterModule::EnsureRegistered(bool* registered, std::string* detail) const {
  *registered = false;
  std::string current;
  // A class registered to a copy in another folder does not match, so it is registered again to
  // this one.
  if (SUCCEEDED(platform::ReadInprocServer(clsid_, &current)) && current == Resolved(path_)) return S_OK;
  const HRESULT hr = Register(detail);
  *registered = SUCCEEDED(hr);
  return hr;
}

HRESULT CFilterModule::Register(std::string* detail) const { return CallEntryPoint("DllRegisterServer", detail); }

HRESULT CFilterModule::Unregister(std::string* detail) const { return CallEntryPoint("DllUnregisterServer", detail); }

HRESULT CFilterModule::CallEntryPoint(const char* name, std::string* detail) const {
  detail->clear();
  void* handle = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    *detail = why != nullptr ? why : path_;
    return CO_E_DLLNOTFOUND;
  }
  auto entry = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, name));
  // This result stands when the entry point is not found; otherwise the module's own result
  // replaces it.
  HRESULT hr = CO_E_ERRORINDLL;
  if (entry != nullptr)
    hr = entry();
  else
    *detail = path_ + " exports no " + name;
  ::dlclose(handle);
  return hr;
}

}  // namespace avsrc
