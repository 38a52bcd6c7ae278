/*
 * Looks up a pin by walking the filter's enumerator one pin at a time until a name matches, and
 * writes PIDs as four hex digits, a list being the single form joined by commas.
 */
#include "apps/avsrc/FilterPins.h"

#include <cstdio>

namespace avsrc {

HRESULT FindPinByName(IBaseFilter* filter, std::u16string_view name, ComRef<IPin>* pin) {
  ComRef<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(pins.Put());
  if (FAILED(hr)) return hr;
  IPin* next = nullptr;
  ULONG fetched = 0;
  while (pins->Next(1, &next, &fetched) == S_OK && fetched == 1) {
    ComRef<IPin> candidate;
    candidate.Attach(next);
    PIN_INFO info{};
    if (SUCCEEDED(candidate->QueryPinInfo(&info))) {
      // QueryPinInfo hands back the owning filter with a reference of its own, which would leak
      // without this Release.
      if (info.pFilter != nullptr) info.pFilter->Release();
      info.achName[MAX_PIN_NAME - 1] = 0;
      if (std::u16string_view(info.achName) == name) {
        *pin = std::move(candidate);
        return S_OK;
      }
    }
  }
  return VFW_E_NOT_FOUND;
}

std::string FormatPid(ULONG pid) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04lX", static_cast<unsigned long>(pid));
  return text;
}

std::string FormatPidList(const std::vector<WORD>& pids) {
  std::string text;
  for (WORD pid : pids) text += (text.empty() ? "" : ", ") + FormatPid(pid);
  return text;
}

}  // namespace avsrc
