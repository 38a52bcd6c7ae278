/*
 * Writes factory templates into the registry as class keys and reads them back. Registration takes
 * two passes: the texts of all templates are converted and checked first, then each class key is
 * replaced, so bad setup data is caught before the first write. The filter readers walk the same
 * key layout, taking numbered subkeys from 0 until one is missing. Internal helpers mostly pass
 * Win32 codes along and stop at the first error; the public functions turn these into HRESULTs. No
 * state is kept between calls.
 */
#include "platform/com/Registration.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/registry/Registry.h"
#include "platform/registry/CRegKeyHolder.h"
#include "platform/win32/CodePage.h"

namespace platform {
namespace {

constexpr const char* kClassesKey = "CLSID";


HRESULT FromWin32(LONG error) { return HRESULT_FROM_WIN32(static_cast<unsigned long>(error)); }

// Null converts to an empty string and counts as success, so a caller that requires a text must
// test for null itself, as Prepare does for template and pin names.
bool ToUtf8(LPCWSTR text, std::string* out) {
  out->clear();
  if (text == nullptr) return true;
  // With length -1 the count includes the terminator: an empty text needs 1 byte, and 0 can only
  // mean failure, such as malformed UTF-16 under WC_ERR_INVALID_CHARS.
  int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  out->resize(static_cast<size_t>(bytes));
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out->data(), bytes, nullptr, nullptr) != bytes)
    return false;
  out->pop_back();  // the terminator
  return true;
}

std::string ClassKeyPath(REFCLSID clsid) { return std::string(kClassesKey) + "\\" + GuidToString(clsid); }

// A null pointer is written as the all-zero GUID rather than left out, because ReadPin treats a
// missing value as an error.
std::string GuidText(const GUID* guid) { return GuidToString(guid == nullptr ? GUID_NULL : *guid); }

// ---- writing ----

LONG CreateKey(HKEY parent, const std::string& path, CRegKeyHolder* key) {
  // Callers pass nested paths such as Pins\0 without creating Pins first, so they rely on this
  // call to create missing parents.
  return RegCreateKeyExA(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key->Out(),
                         nullptr);
}

LONG SetString(HKEY key, const char* name, const std::string& value) {
  // The terminator is stored too, so "abc" takes 4 bytes; GetString strips it again.
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1));
}

LONG SetDword(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// A template's texts, converted and checked before anything is written.
struct PreparedPin {
  std::string name, connectsToPin;
};
struct PreparedTemplate {
  std::string name, filterName;
  std::vector<PreparedPin> pins;
};

// Builds prepared->pins in step with filter->lpPin: WriteClass later pairs the two by index, so no
// pin may be skipped here. It also runs before unregistering, where bad setup data is refused just
// the same.
HRESULT Prepare(const CFactoryTemplate& t, PreparedTemplate* prepared) {
  if (t.m_ClsID == nullptr || t.m_Name == nullptr || !ToUtf8(t.m_Name, &prepared->name)) return E_INVALIDARG;
  const AMOVIESETUP_FILTER* filter = t.m_pAMovieSetup_Filter;
  if (filter == nullptr) return S_OK;
  // A null filter name passes and becomes empty, unlike a null pin name below. A pin count without
  // a pin array is refused, since the loop would read through null.
  if (!ToUtf8(filter->strName, &prepared->filterName) || (filter->nPins != 0 && filter->lpPin == nullptr))
    return E_INVALIDARG;
  for (UINT i = 0; i < filter->nPins; ++i) {
    const AMOVIESETUP_PIN& pin = filter->lpPin[i];
    PreparedPin names;
    if (pin.strName == nullptr || !ToUtf8(pin.strName, &names.name) || !ToUtf8(pin.strConnectsToPin, &names.connectsToPin) ||
        (pin.nMediaTypes != 0 && pin.lpMediaType == nullptr))
      return E_INVALIDARG;
    prepared->pins.push_back(std::move(names));
  }
  return S_OK;
}

// Each step runs only while error is ERROR_SUCCESS, so the first failure skips the rest and is the
// code returned.
LONG WritePin(HKEY filterKey, UINT index, const AMOVIESETUP_PIN& pin, const PreparedPin& names) {
  CRegKeyHolder key;
  LONG error = CreateKey(filterKey, "Pins\\" + std::to_string(index), &key);
  if (error == ERROR_SUCCESS) error = SetString(key.Get(), "Name", names.name);
  if (error == ERROR_SUCCESS) error = SetDword(key.Get(), "Rendered", pin.bRendered ? 1 : 0);
  if (error == ERROR_SUCCESS) error = SetDword(key.Get(), "Output", pin.bOutput ? 1 : 0);
  if (error == ERROR_SUCCESS) error = SetDword(key.Get(), "Zero", pin.bZero ? 1 : 0);
  if (error == ERROR_SUCCESS) error = SetDword(key.Get(), "Many", pin.bMany ? 1 : 0);
  if (error == ERROR_SUCCESS) error = SetString(key.Get(), "ConnectsToFilter", GuidText(pin.clsConnectsToFilter));
  if (error == ERROR_SUCCESS) error = SetString(key.Get(), "ConnectsToPin", names.connectsToPin);
  // Media types are numbered from 0 without gaps, because ReadPin stops at the first missing
  // number.
  for (UINT m = 0; m < pin.nMediaTypes && error == ERROR_SUCCESS; ++m) {
    CRegKeyHolder type;
    error = CreateKey(key.Get(), "Types\\" + std::to_string(m), &type);
    if (error == ERROR_SUCCESS) error = SetString(type.Get(), "MajorType", GuidText(pin.lpMediaType[m].clsMajorType));
    if (error == ERROR_SUCCESS) error = SetString(type.Get(), "SubType", GuidText(pin.lpMediaType[m].clsMinorType));
  }
  return error;
}

LONG WriteClass(const CFactoryTemplate& t, const PreparedTemplate& prepared, const std::string& modulePath) {
  std::string path = ClassKeyPath(*t.m_ClsID);
  // A fresh key, so that nothing of an earlier registration (more pins, say) stays behind.
  LONG error = RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());
  // Not found is the normal case for a first registration.
  if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return error;
  CRegKeyHolder classKey, server;
  error = CreateKey(HKEY_CLASSES_ROOT, path, &classKey);
  // A null value name addresses the key's default value.
  if (error == ERROR_SUCCESS) error = SetString(classKey.Get(), nullptr, prepared.name);
  if (error == ERROR_SUCCESS) error = CreateKey(classKey.Get(), "InprocServer32", &server);
  if (error == ERROR_SUCCESS) error = SetString(server.Get(), nullptr, modulePath);
  if (error == ERROR_SUCCESS) error = SetString(server.Get(), "ThreadingModel", "Both");
  const AMOVIESETUP_FILTER* filter = t.m_pAMovieSetup_Filter;
  // A template without setup data ends here with no Filter key, and that absence is how
  // ReadRegisteredFilters tells it from a filter.
  if (error != ERROR_SUCCESS || filter == nullptr) return error;
  CRegKeyHolder filterKey;
  error = CreateKey(classKey.Get(), "Filter", &filterKey);
  if (error == ERROR_SUCCESS) error = SetString(filterKey.Get(), "Name", prepared.filterName);
  if (error == ERROR_SUCCESS) error = SetDword(filterKey.Get(), "Merit", filter->dwMerit);
  for (UINT i = 0; i < filter->nPins && error == ERROR_SUCCESS; ++i)
    error = WritePin(filterKey.Get(), i, filter->lpPin[i], prepared.pins[i]);
  return error;
}

// ---- reading ----

LONG OpenKey(HKEY parent, const std::string& path, CRegKeyHolder* key) {
  // A missing key must come back as ERROR_FILE_NOT_FOUND: the numbered loops take that code as the
  // end of their list.
  return RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ, key->Out());
}

LONG GetString(HKEY key, const char* name, std::string* value) {
  DWORD type = 0, size = 0;
  // The first query has no buffer and only fetches type and size; the second reads the data.
  LONG error = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
  if (error != ERROR_SUCCESS) return error;
  if (type != REG_SZ) return ERROR_INVALID_DATA;
  value->assign(size, '\0');
  error = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value->data()), &size);
  if (error != ERROR_SUCCESS) return error;
  // The second query may have changed size, so trim to what it delivered before dropping the
  // trailing terminators.
  value->resize(size);
  while (!value->empty() && value->back() == '\0') value->pop_back();
  return ERROR_SUCCESS;
}

LONG GetDword(HKEY key, const char* name, DWORD* value) {
  DWORD type = 0, size = sizeof *value;
  LONG error = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  // A value of another type, or shorter than a DWORD, is rejected even though the query itself
  // succeeded.
  if (error == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof *value)) error = ERROR_INVALID_DATA;
  return error;
}

LONG GetFlag(HKEY key, const char* name, bool* flag) {
  DWORD value = 0;
  LONG error = GetDword(key, name, &value);
  *flag = value != 0;
  return error;
}

// *guid changes only on success; text that is not a braced GUID is ERROR_INVALID_DATA.
LONG GetGuid(HKEY key, const char* name, GUID* guid) {
  std::string text;
  LONG error = GetString(key, name, &text);
  if (error != ERROR_SUCCESS) return error;
  auto parsed = GuidFromString(text);
  if (!parsed) return ERROR_INVALID_DATA;
  *guid = *parsed;
  return ERROR_SUCCESS;
}

LONG ReadPin(HKEY pinKey, RegisteredPin* pin) {
  LONG error = GetString(pinKey, "Name", &pin->name);
  if (error == ERROR_SUCCESS) error = GetFlag(pinKey, "Rendered", &pin->rendered);
  if (error == ERROR_SUCCESS) error = GetFlag(pinKey, "Output", &pin->output);
  if (error == ERROR_SUCCESS) error = GetFlag(pinKey, "Zero", &pin->zero);
  if (error == ERROR_SUCCESS) error = GetFlag(pinKey, "Many", &pin->many);
  if (error == ERROR_SUCCESS) error = GetGuid(pinKey, "ConnectsToFilter", &pin->connectsToFilter);
  if (error == ERROR_SUCCESS) error = GetString(pinKey, "ConnectsToPin", &pin->connectsToPin);
  // The open result is kept apart from error so that the end of the list is not reported as a
  // failure. Numbering must be unbroken: with Types\0 and Types\2 present, only the first is read.
  for (UINT m = 0; error == ERROR_SUCCESS; ++m) {
    CRegKeyHolder type;
    LONG opened = OpenKey(pinKey, "Types\\" + std::to_string(m), &type);
    if (opened == ERROR_FILE_NOT_FOUND) break;
    RegisteredMediaType mediaType;
    error = opened;
    if (error == ERROR_SUCCESS) error = GetGuid(type.Get(), "MajorType", &mediaType.majorType);
    if (error == ERROR_SUCCESS) error = GetGuid(type.Get(), "SubType", &mediaType.subType);
    if (error == ERROR_SUCCESS) pin->mediaTypes.push_back(mediaType);
  }
  return error;
}

}  // namespace

std::string ModulePathOf(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0) return {};
  std::string path = info.dli_fname != nullptr ? info.dli_fname : "";
  if (path.empty() || path.find('/') == std::string::npos) {
    // The program itself may be known only by its command name.
    char self[PATH_MAX];
    // readlink adds no terminator, so the length n delimits the path. If it fails, the name from
    // dladdr is returned as it is.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return path;
    path.assign(self, static_cast<size_t>(n));
  }
  char resolved[PATH_MAX];
  // Resolving links gives a module one spelling, which matters because AcquireModule finds loaded
  // modules by comparing path strings. If resolving fails, the path stays as found.
  if (::realpath(path.c_str(), resolved) != nullptr) path = resolved;
  return path;
}

HRESULT RegisterTemplates(const CFactoryTemplate* templates, int count, const std::string& modulePath, BOOL doRegister) {
  // A negative count must be refused before the cast to size_t below, which would turn it into a
  // huge vector size. A count of 0 is valid and does nothing.
  if (count < 0 || (count > 0 && templates == nullptr)) return E_INVALIDARG;
  if (doRegister && modulePath.empty()) return E_INVALIDARG;
  std::vector<PreparedTemplate> prepared(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    if (HRESULT hr = Prepare(templates[i], &prepared[i]); FAILED(hr)) return hr;
  // Ends at the first registry failure; templates handled before it keep their new state.
  for (int i = 0; i < count; ++i) {
    LONG error = doRegister ? WriteClass(templates[i], prepared[i], modulePath)
                            : RegDeleteTreeA(HKEY_CLASSES_ROOT, ClassKeyPath(*templates[i].m_ClsID).c_str());
    // A class key that is already gone counts as unregistered, so unregistering twice succeeds.
    if (!doRegister && error == ERROR_FILE_NOT_FOUND) error = ERROR_SUCCESS;
    if (error != ERROR_SUCCESS) return FromWin32(error);
  }
  return S_OK;
}

HRESULT RegisterModuleTemplates(const CFactoryTemplate* templates, int count, BOOL doRegister) {
  // The table's own address identifies the module, so the table must be static data of the module
  // being registered. Unregistering needs no path and goes on without one.
  std::string path = ModulePathOf(templates);
  if (doRegister && path.empty()) return SELFREG_E_CLASS;
  return RegisterTemplates(templates, count, path, doRegister);
}

HRESULT ReadInprocServer(REFCLSID clsid, std::string* modulePath) {
  if (modulePath == nullptr) return E_POINTER;
  modulePath->clear();
  CRegKeyHolder server;
  LONG error = OpenKey(HKEY_CLASSES_ROOT, ClassKeyPath(clsid) + "\\InprocServer32", &server);
  if (error == ERROR_SUCCESS) error = GetString(server.Get(), nullptr, modulePath);
  // No key, no default value and an empty path all mean that the class has no server. Other errors
  // become REGDB_E_READREGDB, dropping the Win32 code.
  if (error == ERROR_FILE_NOT_FOUND || (error == ERROR_SUCCESS && modulePath->empty())) return REGDB_E_CLASSNOTREG;
  return error == ERROR_SUCCESS ? S_OK : REGDB_E_READREGDB;
}

// The output is reset first, so no pins of an earlier read remain; after a failure it may be
// partly filled.
HRESULT ReadFilterRegistration(REFCLSID clsid, RegisteredFilter* filter) {
  if (filter == nullptr) return E_POINTER;
  *filter = RegisteredFilter{};
  filter->clsid = clsid;
  CRegKeyHolder classKey, filterKey;
  LONG error = OpenKey(HKEY_CLASSES_ROOT, ClassKeyPath(clsid), &classKey);
  if (error == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (error == ERROR_SUCCESS) error = OpenKey(classKey.Get(), "Filter", &filterKey);
  // A class without a Filter key leaves here as HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
  // ReadRegisteredFilters skips classes on that code, so later failures in this function must not
  // return it.
  if (error != ERROR_SUCCESS) return FromWin32(error);
  error = GetString(filterKey.Get(), "Name", &filter->name);
  if (error == ERROR_SUCCESS) error = GetDword(filterKey.Get(), "Merit", &filter->merit);
  for (UINT i = 0; error == ERROR_SUCCESS; ++i) {
    CRegKeyHolder pinKey;
    LONG opened = OpenKey(filterKey.Get(), "Pins\\" + std::to_string(i), &pinKey);
    if (opened == ERROR_FILE_NOT_FOUND) break;
    RegisteredPin pin;
    // A value missing inside the pin arrives in error, not in opened, so it is not mistaken for
    // the end of the pins.
    error = opened == ERROR_SUCCESS ? ReadPin(pinKey.Get(), &pin) : opened;
    if (error == ERROR_SUCCESS) filter->pins.push_back(std::move(pin));
  }
  // Filter data with a part missing is damaged, not absent.
  return FromWin32(error == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_DATA : error);
}

HRESULT ReadRegisteredFilters(std::vector<RegisteredFilter>* filters) {
  if (filters == nullptr) return E_POINTER;
  filters->clear();
  CRegKeyHolder classes;
  LONG error = OpenKey(HKEY_CLASSES_ROOT, kClassesKey, &classes);
  // No CLSID key means that nothing is registered: an empty list and success.
  if (error == ERROR_FILE_NOT_FOUND) return S_OK;
  if (error != ERROR_SUCCESS) return FromWin32(error);
  for (DWORD index = 0;; ++index) {
    char name[64];
    // Set again on each pass, because the call replaces the buffer size with the name's length. 64
    // leaves ample room for the 38 characters and terminator of a class identifier.
    DWORD chars = sizeof name;
    error = RegEnumKeyExA(classes.Get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_NO_MORE_ITEMS) return S_OK;
    if (error == ERROR_MORE_DATA) continue;  // too long for a class identifier
    if (error != ERROR_SUCCESS) return FromWin32(error);
    auto clsid = GuidFromString(name);
    if (!clsid) continue;
    RegisteredFilter filter;
    HRESULT hr = ReadFilterRegistration(*clsid, &filter);
    if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) continue;  // a class that is no filter
    // One unreadable filter ends the whole enumeration with its error; the filters collected so
    // far stay in the list.
    if (FAILED(hr)) return hr;
    filters->push_back(std::move(filter));
  }
}

}  // namespace platform
