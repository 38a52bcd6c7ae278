#include "platform/ui/CPropertyFrame.h"

#include "platform/com/CoCreate.h"
#include "platform/com/TaskMem.h"
#include "platform/ui/DialogWindow.h"
#include "platform/ui/CPropertyFrameSite.h"
#include "platform/win32/CodePage.h"

namespace {

// Converts to UTF-8, with an empty string for null or a failed conversion. The measured size
// counts the terminator, which the last resize drops: "ab" measures 3 and ends as 2.
std::string Narrow(LPCOLESTR text) {
  if (text == nullptr) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), bytes, nullptr, nullptr);
  narrow.resize(static_cast<size_t>(bytes) - 1);
  return narrow;
}

}  // namespace

CPropertyFrame::~CPropertyFrame() { Close(); }

HRESULT CPropertyFrame::Open(IUnknown* object, const std::string& caption) {
  if (object == nullptr) return E_POINTER;
  if (IsOpen()) return E_UNEXPECTED;
  caption_ = caption;
  host_ = platform::ui::CreateHostWindow();
  ISpecifyPropertyPages* specify = nullptr;
  HRESULT hr = object->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
  if (FAILED(hr)) return hr;
  CAUUID pages{0, nullptr};
  hr = specify->GetPages(&pages);
  specify->Release();
  if (FAILED(hr)) return hr;
  if (pages.cElems == 0) hr = E_FAIL;  // nothing to show is no frame
  for (ULONG i = 0; SUCCEEDED(hr) && i < pages.cElems; ++i) {
    IPropertyPage* page = nullptr;
    hr = CoCreateInstance(pages.pElems[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                          reinterpret_cast<void**>(&page));
    if (FAILED(hr)) break;
    auto* site = new CPropertyFrameSite(this);
    // Page and site are listed before the calls that can fail, so that Close finds and releases
    // them. The site's initial reference belongs to sites_.
    pages_.push_back(page);
    sites_.push_back(site);
    PageInfo info{pages.pElems[i], {}, {0, 0}};
    PROPPAGEINFO pageInfo{};
    if (hr = page->SetPageSite(site); FAILED(hr)) break;
    if (hr = page->GetPageInfo(&pageInfo); FAILED(hr)) break;
    info.title = Narrow(pageInfo.pszTitle);
    info.size = pageInfo.size;
    // The strings of the page info are task memory handed to the caller; the title has been copied
    // by now.
    CoTaskMemFree(pageInfo.pszTitle);
    CoTaskMemFree(pageInfo.pszDocString);
    CoTaskMemFree(pageInfo.pszHelpFile);
    info_.push_back(info);
    IUnknown* objects[] = {object};
    if (hr = page->SetObjects(1, objects); FAILED(hr)) break;
  }
  // The class id array is the caller's to free, whether or not the loop broke off.
  CoTaskMemFree(pages.pElems);
  if (SUCCEEDED(hr)) {
    const RECT rect = PageRect(0);
    hr = pages_[0]->Activate(host_, &rect, TRUE);
    activeShown_ = SUCCEEDED(hr);
  }
  if (FAILED(hr)) Close();
  return hr;
}

RECT CPropertyFrame::PageRect(size_t index) const {
  return RECT{0, 0, info_[index].size.cx, info_[index].size.cy};
}

HWND CPropertyFrame::ActiveDialog() const {
  if (!IsOpen() || !activeShown_) return nullptr;
  return platform::ui::FirstChildDialog(host_);
}

HRESULT CPropertyFrame::SelectPage(size_t index) {
  if (!IsOpen() || index >= pages_.size()) return E_INVALIDARG;
  if (index == active_ && activeShown_) return S_OK;
  return ShowPage(index);
}

HRESULT CPropertyFrame::ShowActivePageAgain() {
  if (!IsOpen()) return E_UNEXPECTED;
  return ShowPage(active_);
}

HRESULT CPropertyFrame::ShowPage(size_t index) {
  if (activeShown_) pages_[active_]->Deactivate();
  activeShown_ = false;
  active_ = index;
  const RECT rect = PageRect(index);
  const HRESULT hr = pages_[index]->Activate(host_, &rect, TRUE);
  activeShown_ = SUCCEEDED(hr);
  return hr;
}

HRESULT CPropertyFrame::Apply() {
  if (!IsOpen()) return E_UNEXPECTED;
  HRESULT first = S_OK;
  bool stillDirty = false;
  for (IPropertyPage* page : pages_) {
    if (page->IsPageDirty() != S_OK) continue;
    const HRESULT hr = page->Apply();
    // A failure does not stop the loop: later dirty pages are still applied, and the earliest
    // error is the one returned.
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    if (page->IsPageDirty() == S_OK) stillDirty = true;
  }
  applyEnabled_ = stillDirty;
  return first;
}

HRESULT CPropertyFrame::Ok() {
  const HRESULT hr = Apply();
  if (SUCCEEDED(hr)) Close();
  return hr;
}

void CPropertyFrame::OnPageStatus(DWORD flags) {
  // A report only switches Apply on; a page that becomes clean by itself does not switch it off.
  if (flags & PROPPAGESTATUS_DIRTY) applyEnabled_ = true;
}

void CPropertyFrame::Close() {
  // The active page is deactivated while it still has its object and site, which its hook may
  // need.
  if (activeShown_ && active_ < pages_.size()) pages_[active_]->Deactivate();
  activeShown_ = false;
  for (IPropertyPage* page : pages_) {
    page->SetObjects(0, nullptr);
    page->SetPageSite(nullptr);
  }
  for (CPropertyFrameSite* site : sites_) {
    // A page may still hold a reference to its site, so the link to the frame is cut before ours
    // is dropped.
    site->Detach();
    site->Release();
  }
  for (IPropertyPage* page : pages_) page->Release();
  pages_.clear();
  sites_.clear();
  info_.clear();
  active_ = 0;
  applyEnabled_ = false;
  if (host_ != nullptr) platform::ui::DestroyHostWindow(host_);
  host_ = nullptr;
}
