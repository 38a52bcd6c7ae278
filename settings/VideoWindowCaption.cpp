/*
 * Looks up the graph's video window, converts the configured name to UTF-16 and sets it as the
 * caption, releasing the window on the way out.
 */
#include "settings/VideoWindowCaption.h"

#include <string>

#include "platform/win32/CodePage.h"
#include "settings/FilterSettings.h"

namespace {

constexpr size_t kMaxCaptionChars = 31;

}  // namespace

HRESULT SetVideoWindowCaption(IFilterGraph* graph) {
  if (graph == nullptr) return E_FAIL;
  IVideoWindow* window = nullptr;
  HRESULT hr = graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&window));
  if (FAILED(hr)) return hr;
  if (window == nullptr) return E_NOINTERFACE;

  const std::string name = GetTvAppName();
  if (name.size() <= kMaxCaptionChars) {
    WCHAR caption[kMaxCaptionChars + 1] = {};
    // The length -1 converts the terminator too, so 31 characters exactly fill the 32 places.
    // Bytes invalid in the code page give 0, and hr keeps the successful query's result.
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.c_str(), -1, caption,
                            static_cast<int>(kMaxCaptionChars + 1)) != 0) {
      BSTR text = SysAllocString(caption);
      hr = text != nullptr ? window->put_Caption(text) : E_OUTOFMEMORY;
      SysFreeString(text);
    }
  }
  window->Release();
  return hr;
}
